#!/usr/bin/env bash
# Builds the fuzz targets (clang, build/fuzz) and runs them.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   each target for SECONDS (default 60)
#   fuzz/run.sh --runs N [TARGET...]    each target until N inputs per job
#   fuzz/run.sh --smoke                 each target over its seed corpus briefly
#                                       (what ./test.sh runs)
#
# Targets: decode queue store reload ini tl capture (default: all). FUZZ_JOBS (default
# 4) processes per target; new inputs go to build/fuzz/corpus/TARGET, the
# committed seeds in fuzz/corpus/TARGET are only read; a crashing input lands
# in build/fuzz/artifacts/ and the run fails. FUZZ_MAX_LEN bounds the input
# length (default 512). Set ZARNI_FUZZ_STRICT=1 to make known store damage
# fatal (see reload_fuzz.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zarni_ensure_dependencies

mode=time
seconds=60
runs=0
case "${1:-}" in
  --smoke) mode=smoke; shift ;;
  --runs) mode=runs; runs=$2; shift 2 ;;
  ''|*[!0-9]*) ;;
  *) seconds=$1; shift ;;
esac
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(decode queue store reload ini tl capture)

build=build/fuzz
# The clang build also checks the lock annotations: a broken lock rule in the
# unit's sources fails it (-Werror=thread-safety).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DZARNI_FUZZ=ON -DZARNI_THREAD_SAFETY=ON -DZARNI_TESTS=OFF -DZARNI_BENCH=OFF ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
# Only the fuzz targets and what they load, not the rest of the unit's programs.
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" \
  --target $(printf 'zarni_fuzz_%s ' "${targets[@]}") zarni_fuzz_seeds >/dev/null

# The store targets' temporary days go to memory when it is there.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
artifacts=$PWD/$build/artifacts
mkdir -p "$artifacts"

status=0
passed=0
failed=0
for t in "${targets[@]}"; do
  bin=$PWD/$build/bin/zarni_fuzz_$t
  seeds=$PWD/fuzz/corpus/$t
  [ -x "$bin" ] || { echo "no fuzz target $t"; exit 2; }
  if [ "$mode" = smoke ]; then
    work=$(mktemp -d)
    # Every seed once, whole, then a few seconds of fuzzing from them.
    if ! "$bin" "$seeds"/* >"$work/replay.log" 2>&1 ||
       ! "$bin" -max_len="${FUZZ_MAX_LEN:-512}" -max_total_time="${FUZZ_SMOKE_SECONDS:-3}" \
         -artifact_prefix="$artifacts/$t-" "$work" "$seeds" >"$work/fuzz.log" 2>&1; then
      echo "fuzz $t: FAILED"
      tail -n 40 "$work"/*.log
      status=1
      failed=$((failed + 1))
    else
      passed=$((passed + 1))
      echo "fuzz $t: $(grep -ho 'Done [0-9]* runs' "$work/fuzz.log" | tail -1) from $(ls "$seeds" | wc -l) seeds"
    fi
    rm -rf "$work"
    continue
  fi
  corpus=$PWD/$build/corpus/$t
  logs=$PWD/$build/logs/$t
  mkdir -p "$corpus" "$logs"
  rm -f "$logs"/fuzz-*.log
  jobs=${FUZZ_JOBS:-4}
  limit=(-max_total_time="$seconds")
  [ "$mode" = runs ] && limit=(-runs="$runs")
  (cd "$logs" && "$bin" -max_len="${FUZZ_MAX_LEN:-512}" -jobs="$jobs" -workers="$jobs" \
     "${limit[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$corpus" "$seeds" \
     >"$logs/main.log" 2>&1) || status=1
  total=$(grep -h 'stat::number_of_executed_units' "$logs"/fuzz-*.log 2>/dev/null |
          awk '{s += $2} END {print s + 0}')
  echo "fuzz $t: $total executions in $jobs jobs"
  if grep -l -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|check failed' \
       "$logs"/fuzz-*.log >/dev/null 2>&1; then
    echo "fuzz $t: a job failed; see $logs and $artifacts"
    status=1
  fi
done
[ "$mode" = smoke ] && echo "fuzz: $passed passed, $failed failed"
exit $status
