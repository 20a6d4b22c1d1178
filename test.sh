#!/usr/bin/env bash
# Builds the test configuration (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test; then the fuzz targets over
# their seed corpora (clang, build/fuzz) and the threaded tests under
# ThreadSanitizer (build/tsan). Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zarni_ensure_dependencies
jobs=${ZARNI_JOBS:-$(nproc)}  # build jobs

build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZARNI_SANITIZE=ON -DZARNI_BENCH=OFF
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j 2

# Each fuzz target over its committed seeds, then a few seconds from them.
FUZZ_BUILD_JOBS=$jobs fuzz/run.sh --smoke

# The tests that start threads, built and run with ThreadSanitizer. The
# suppressions file holds only what forced thread termination hides from it.
# Every process writes its reports to a file, so that a race inside a
# zarnidcd that a whole-process test started is seen too.
tsan=build/tsan
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=Debug -DZARNI_TSAN=ON -DZARNI_BENCH=OFF
cmake --build "$tsan" -j "$jobs"
reports=$PWD/$tsan/reports
rm -rf "$reports" && mkdir -p "$reports"
tsan_status=0
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 log_path=$reports/tsan ${TSAN_OPTIONS:-}" \
  ctest --test-dir "$tsan" --output-on-failure -j 2 \
  -E '^((config|decode|files|faultfs|zarnidump)_test|killpoints_short)$' || tsan_status=$?
if compgen -G "$reports/tsan*" >/dev/null; then
  echo "ThreadSanitizer reports:"
  cat "$reports"/tsan*
  exit 1
fi
exit $tsan_status
