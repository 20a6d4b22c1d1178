#!/usr/bin/env bash
# The end-to-end benchmark: builds Release (with the benchmarks) and runs the
# real zarnidcd on the benchmark driver for every configuration of the matrix,
# then the floor, and prints the figures (see bench/e2e/README.md).
#
#   bench/e2e/run.sh                     the whole matrix (about 7 minutes)
#   bench/e2e/run.sh --quick             shorter phases (about 3 minutes)
#   bench/e2e/run.sh --instruments 16 --sync 100 --cache 0,1
#                                        a part of the matrix
#   bench/e2e/run.sh --records-per-datagram 4
#                                        [BroadCastConfig] RecordsPerDatagram for
#                                        the unit, the same packing for the floor
#   bench/e2e/run.sh --out FILE          also write the tables to FILE
#   bench/e2e/run.sh --keep --dir DIR    keep every run's installation and logs
set -euo pipefail
cd "$(dirname "$0")/../.."
case "${1:-}" in
  -h|--help) awk 'NR > 1 && /^#/ { print } /^set -euo/ { exit }' "$0"; exit 0 ;;
esac

. scripts/deps.sh
zarni_ensure_dependencies

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARNI_TESTS=OFF -DZARNI_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target zarnidcd ServiceInterActiveDll zarnictl \
  zarnie2edriver zarni_e2e zarni_e2e_floor
exec "$build/bin/zarni_e2e" --bin "$PWD/$build/bin" "$@"
