#!/usr/bin/env bash
# Times each program of bench/vesk/ on the VM driver and the same program on Lua 5.4, the two in
# alternation for several rounds, and prints the median of each side with their ratio (processor
# time by default, see seconds below). Exits 1 when a ratio is above its target (strings 1.5,
# every other program 3.0). A benchmark, not a test: timings on a shared machine are noisy, so
# compare callgrind counts for small changes.
# Needs Debian's lua5.4 (installed here when missing, for this comparison only).
# Usage: bench/vesk_vs_lua.sh [build folder] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
driver=${1:-$root/build}/tools/vesk
rounds=${2:-5}
if [ ! -x "$driver" ]; then  # a missing driver would time nothing and pass every target
  echo "vesk_vs_lua: no VM driver at $driver (build the target vesk_tool)" >&2; exit 2
fi
if ! command -v lua5.4 >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq lua5.4 >/dev/null
fi
seconds() {  # processor time (user and system) of a command, in seconds: steadier than the wall
  # clock on a machine that other builds share; VESK_BENCH_CLOCK=wall measures the wall clock
  if [ "${VESK_BENCH_CLOCK:-cpu}" = wall ]; then
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
    return
  fi
  { "$@" >/dev/null; times; } | tail -1 |
    awk '{ split($1, u, "m"); split($2, s, "m"); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
failed=0
for script in "$root"/bench/vesk/*.j; do
  name=$(basename "$script" .j)
  # A program's own driver flags follow "// args:" in its header; the default runs main.
  args=$(sed -n 's|^// args: \{0,1\}||p' "$script" | head -1)
  args=${args:---call main}
  vm_times="" lua_times=""
  for ((round = 0; round < rounds; round++)); do
    # shellcheck disable=SC2086  # the flags are split on purpose
    vm_times+=" $(seconds "$driver" $args "$script")"
    lua_times+=" $(seconds lua5.4 "$root/bench/vesk/$name.lua")"
  done
  vm=$(echo "$vm_times" | median)
  lua=$(echo "$lua_times" | median)
  target=3.0
  [ "$name" = strings ] && target=1.5
  ratio=$(awk -v v="$vm" -v l="$lua" 'BEGIN { printf "%.2f", v / l }')
  printf '%s: vesk %.3f s, lua %.3f s, ratio %s\n' "$name" "$vm" "$lua" "$ratio"
  if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r > t) }'; then
    echo "  above the target of $target"; failed=1
  fi
done
exit $failed
