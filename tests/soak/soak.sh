#!/usr/bin/env bash
# Crash soak: builds ZarniDCD (Release) and runs tests/soak/soak.py, which
# kills the real unit with SIGKILL at random moments of simulated trading days
# (during the initialisation, mid-minute, in a minute flush, inside the close
# job), restarts it, and checks the files against the simulated driver's own
# record of what it pushed. Not part of ./test.sh: a run takes minutes.
#
#   tests/soak/soak.sh                         100 kills in trading, 20 in close jobs
#   tests/soak/soak.sh --kills 10 --close-kills 2 --seed 7
#   tests/soak/soak.sh --keep --json out.json  keep every trial's directory
#
# Every option of soak.py passes through (soak.py --help lists them).
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${ZARNI_SOAK_BUILD:-build/release}"
if [ -z "${ZARNI_SOAK_NO_BUILD:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARNI_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${ZARNI_SOAK_JOBS:-6}" --target zarnidcd zarnisim zarnidump \
    ServiceInterActiveDll >/dev/null
fi
exec python3 tests/soak/soak.py --bin "$build/bin" "$@"
