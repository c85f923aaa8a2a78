#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test:
# once in a normal build, once more with AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for 30 seconds (QLM_FUZZ_SECONDS changes that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQLM_SANITIZE=ON -DQLM_BENCH=OFF
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" -L unit)
# Tests that share state across threads, once more under ThreadSanitizer: each entry is
# program:gtest filter, and only those programs are built.
tsan_tests=(test_fs:'*Threads*' test_net:'NetLoop.TwoThreadsShareTheRings' test_sound:'SoundThreads.*'
            test_https:'HttpThreads.*' test_updater:'*Threads*')
tsan_tests+=(test_vesk:'VeskThreads.*')  # two script states driven from two threads
tsan_tests+=(test_worker:'WorkerThreads*')  # the server frame on its worker beside the main loop
tsan_targets=("${tsan_tests[@]%%:*}")
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_TSAN=ON -DQLM_BENCH=OFF
cmake --build "$root/build-tsan" -j "$jobs" --target "${tsan_targets[@]}"
for entry in "${tsan_tests[@]}"; do
  t=${entry%%:*}
  exe=$(find "$root/build-tsan/tests" -name "$t" -type f -executable | head -1)
  TSAN_OPTIONS=halt_on_error=1 "$exe" --gtest_filter="${entry#*:}"
done
bash "$root/tools/fuzz.sh" "${QLM_FUZZ_SECONDS:-30}"
