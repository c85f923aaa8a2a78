#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 30 s), all at once.
# Seed inputs are the text seeds in tests/fuzz/corpus/<target>/ and the binary ones that
# fuzz_make_seeds builds with the tests' own builders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_FUZZ=ON -DQLM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_targets
made="$build/fuzz-seeds"
rm -rf "$made"
if ! "$build/tests/fuzz/fuzz_make_seeds" "$made"; then
  echo "fuzz seeds: FAILED"; exit 1
fi
pids=()
names=()
for src in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  exe="$build/tests/fuzz/$name"
  work="$build/fuzz-work/$name"
  rm -rf "$work" && mkdir -p "$work/corpus"
  for seeds in "$root/tests/fuzz/corpus/$name" "$made/$name"; do
    if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
  done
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
