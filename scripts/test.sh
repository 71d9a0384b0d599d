#!/usr/bin/env bash
# Runs the whole suite through CTest: on the normal build, then on a build
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
ctest_jobs=$(( jobs * 2 ))

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$ctest_jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWEXAL2_SANITIZE=ON -DWEXAL2_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$ctest_jobs"
