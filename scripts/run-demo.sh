#!/usr/bin/env bash
# Installs the dependencies, builds the library in release mode and runs the
# demonstration program against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target qlx_demo
./build/release/examples/qlx_demo
