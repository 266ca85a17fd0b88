#!/usr/bin/env bash
# Installs the dependencies, then builds and runs the whole test suite three
# times: optimised (-O2 -g), under AddressSanitizer and UndefinedBehavior-
# Sanitizer, and, for the tests that start threads, under ThreadSanitizer;
# then builds the library with clang's lock checks (-Wthread-safety as an
# error) and runs the fuzz targets side by side for a while over their
# seeds. Fails when any build, test or fuzz run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/scripts/tsan.supp"

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
build() {
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

# Only what the tests labelled "threads" need.
configure build/ci-tsan -DQLX_SANITIZE=thread -DQLX_BUILD_BENCHMARKS=OFF
cmake --build build/ci-tsan -j "$jobs" --target qlx_thread_tests
echo "== ThreadSanitizer: tests that start threads"
ctest --test-dir build/ci-tsan -L threads --output-on-failure -j "$jobs" --no-tests=ignore

build build/ci-asan -DQLX_SANITIZE=address,undefined -DQLX_BUILD_BENCHMARKS=OFF
echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build/ci-asan --output-on-failure -j "$jobs"

build build/ci-release
echo "== Optimised build (-O2 -g)"
ctest --test-dir build/ci-release --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S . -B build/ci-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQLX_BUILD_FUZZERS=ON -DQLX_SANITIZE=address,undefined -DQLX_BUILD_TESTS=OFF \
  -DQLX_BUILD_BENCHMARKS=OFF -DQLX_THREAD_SAFETY_ERRORS=ON >/dev/null
cmake --build build/ci-fuzz -j "$jobs" --target qlx_fuzz_all
echo "== Fuzz targets, ${QLX_FUZZ_SECONDS:=30} s each, side by side (clang, lock checks as errors)"
fuzz() {
  local target=$1 name corpus seeds
  name=$(basename "$target")
  corpus=$(mktemp -d)
  seeds=fuzz/seeds/${name#qlx_fuzz_}
  [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  # Standard output closed: the targets print what they refuse.
  if ! "$target" -max_total_time="$QLX_FUZZ_SECONDS" -close_fd_mask=1 -print_final_stats=1 \
      "$corpus" >"$corpus.log" 2>&1; then
    echo "$name failed:"
    tail -60 "$corpus.log"
    return 1
  fi
  echo "$name: $(grep -E 'number_of_executed_units' "$corpus.log")"
  rm -rf "$corpus" "$corpus.log"
}
pids=()
for target in build/ci-fuzz/fuzz/qlx_fuzz_*; do
  fuzz "$target" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
