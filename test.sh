#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the normal build, then the
# libraries and their tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps

jobs=2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLUNE_SANITIZE=ON
cmake --build build-asan -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "== sanitizer run =="
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== test run =="
ctest --test-dir build --output-on-failure -j"$jobs"
