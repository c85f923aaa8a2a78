#!/usr/bin/env bash
# Times each program of bench/vesk/ on the VM driver and the same program on Lua 5.4 and prints
# the ratio. Needs Debian's lua5.4 (installed here when missing, for this comparison only).
# Usage: bench/vesk_vs_lua.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
driver=${1:-$root/build}/tools/vesk
if ! command -v lua5.4 >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq lua5.4 >/dev/null
fi
seconds() {  # wall time of a command, in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' 
}
printf '%-10s %10s %10s %8s\n' program vesk lua ratio
for script in "$root"/bench/vesk/*.j; do
  name=$(basename "$script" .j)
  vm=$(seconds "$driver" --call main "$script")
  lua=$(seconds lua5.4 "$root/bench/vesk/$name.lua")
  awk -v n="$name" -v v="$vm" -v l="$lua" 'BEGIN { printf "%-10s %9.3fs %9.3fs %8.1f\n", n, v, l, v / l }' 
done
