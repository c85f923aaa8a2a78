#!/usr/bin/env bash
# Checks that libvesk exports exactly the names of its export list and needs only the C and
# C++ runtime: nm -D --defined-only against the list, then ldd.
set -euo pipefail
lib=$1
map=$2
expected=$(sed -e 's:/\*.*\*/::g' "$map" | tr ';{} \t' '\n\n\n\n\n' | grep -E '^[A-Za-z_][A-Za-z_0-9]*$' |
           grep -vx -e global: -e local -e global | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v '@' | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "export list and library differ (< list, > library):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
bad=$(ldd "$lib" | awk '{print $1}' |
      grep -v -E '^(linux-vdso\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|libc\.so|/lib.*/ld-linux)' || true)
if [ -n "$bad" ]; then
  echo "libvesk needs more than the C and C++ runtime:"
  echo "$bad"
  exit 1
fi
echo "exports and dependencies ok"
