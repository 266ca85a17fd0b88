#!/usr/bin/env bash
# Installs the dependencies, then builds and runs the whole test suite three
# times: optimised (-O2 -g), under AddressSanitizer and UndefinedBehavior-
# Sanitizer, and, for the tests that start threads, under ThreadSanitizer.
# Fails when any build or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build/ci-tsan -DQLX_SANITIZE=thread -DQLX_BUILD_BENCHMARKS=OFF
echo "== ThreadSanitizer: tests that start threads"
ctest --test-dir build/ci-tsan -L threads --output-on-failure -j "$jobs" --no-tests=ignore

build build/ci-asan -DQLX_SANITIZE=address,undefined -DQLX_BUILD_BENCHMARKS=OFF
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build/ci-asan --output-on-failure -j "$jobs"

build build/ci-release
echo "== Optimised build (-O2 -g)"
ctest --test-dir build/ci-release --output-on-failure -j "$jobs"
