#!/usr/bin/env bash
# Builds the test configuration (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zarni_ensure_dependencies

build=build/test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZARNI_SANITIZE=ON -DZARNI_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j 2
