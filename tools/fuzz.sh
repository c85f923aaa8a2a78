#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 30 s), as many at
# once as there are cores, each with a memory limit that keeps all of them within the machine.
# Seed inputs are the text seeds in tests/fuzz/corpus/<target>/ and the binary ones that
# fuzz_make_seeds builds with the tests' own builders. libFuzzer keeps its own copy of the
# standard error stream (-close_fd_mask=2), so its summary and sanitizer reports reach the log
# even from targets whose own messages are silenced.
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

jobs=$(nproc)
mem_mb=$(awk '/^MemTotal:/ { print int($2 / 1024) }' /proc/meminfo)
rss_mb=$(( mem_mb / jobs ))
if [ "$rss_mb" -gt 2048 ]; then rss_mb=2048; fi

# One target: its exit status goes to "$work/status", libFuzzer's output to "$work/log".
run_target() {
  local name=$1 exe=$2 work=$3 rc=0
  (cd "$work" && "$exe" -max_total_time="$seconds" -rss_limit_mb="$rss_mb" -max_len=65536 \
     -close_fd_mask=2 -print_final_stats=1 corpus >"$work/log" 2>&1) || rc=$?
  echo "$rc" >"$work/status"
}

names=()
for src in "$root"/tests/fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  work="$build/fuzz-work/$name"
  rm -rf "$work" && mkdir -p "$work/corpus"
  for seeds in "$root/tests/fuzz/corpus/$name" "$made/$name"; do
    if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work/corpus/"; fi
  done
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" "$build/tests/fuzz/$name" "$work" &
  names+=("$name")
done
wait

echo "fuzz: ${#names[@]} targets, at most $jobs at once, ${rss_mb} MB each, ${seconds} s each"
failed=0
for name in "${names[@]}"; do
  work="$build/fuzz-work/$name"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  corpus=$(find "$work/corpus" -type f | wc -l)
  summary="${runs:-?} runs, corpus of $corpus"
  if [ "$(cat "$work/status" 2>/dev/null || echo 1)" = 0 ]; then
    echo "fuzz $name: clean ($summary)"
  else
    echo "fuzz $name: FAILED ($summary)"; tail -40 "$work/log"; failed=1
  fi
done
exit $failed
