#!/usr/bin/env bash
# Builds the test configuration (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test, and all but the
# whole-process tests again at four chosen dates and times; then the fuzz targets over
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

# The time matrix: every test program but the whole-process ones (label
# process) once more on a real-time clock moved to a Saturday, to 23:59:30
# local, to a contract-expiry day (the third Friday of next month) and to
# 2027-01-04. Each program starts at that time; what it starts shares its
# clock (tests/support/timeshift).
first_of_next=$(date -d "$(date +%Y-%m-01) +1 month" +%Y-%m-01)
to_friday=$(( (5 - $(date -d "$first_of_next" +%u) + 7) % 7 ))
expiry=$(date -d "$first_of_next +$((to_friday + 14)) days" +%Y%m%d)
for at in "$(date -d 'next saturday' +%Y%m%d)-103000" 235930 "$expiry-143000" 20270104-093000; do
  echo "== the tests on a clock that reads $at"
  ZARNI_TEST_TIME_AT=$at ctest --test-dir "$build" --output-on-failure -j 2 -LE process
done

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
  -E '^((config|decode|files|faultfs|zarnidump|python|wireshark|doc_commands)_test|killpoints_short|crash_states_short)$' || tsan_status=$?
if compgen -G "$reports/tsan*" >/dev/null; then
  echo "ThreadSanitizer reports:"
  cat "$reports"/tsan*
  exit 1
fi
exit $tsan_status
