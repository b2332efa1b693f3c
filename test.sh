#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors, and runs
# every test: first the normal build, then everything again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the engine's tests under ThreadSanitizer, then the engine
# and vzip cross-built for Windows, under Wine.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps

echo "== format check =="
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror

jobs=2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLUNE_WERROR=ON
cmake --build build -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLUNE_SANITIZE=ON -DVORLUNE_WERROR=ON
cmake --build build-asan -j"$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVORLUNE_TSAN=ON -DVORLUNE_WERROR=ON
cmake --build build-tsan -j"$jobs" --target archiver_tests

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "== sanitizer run =="
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== thread sanitizer run =="
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/tests/archiver/archiver_tests

echo "== test run =="
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Windows build under Wine =="
scripts/test-windows
