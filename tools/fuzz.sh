#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 30 s), all at once.
# Seed inputs come from tests/fuzz/corpus/<target>/ when that folder exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_FUZZ=ON -DQLM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets
pids=()
names=()
for src in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  exe="$build/tests/fuzz/$name"
  work="$build/fuzz-work/$name"
  rm -rf "$work" && mkdir -p "$work/corpus"
  seeds="$root/tests/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/corpus/"
  (cd "$work" && "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 corpus >"$work/log" 2>&1) &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: clean"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -40 "$build/fuzz-work/${names[$i]}/log"; failed=1
  fi
done
exit $failed
