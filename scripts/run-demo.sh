#!/usr/bin/env bash
# The library's main job, live: installs the dependencies, builds the library
# and its programs in release mode (everything that `cmake --install
# build/release` installs), starts the bundled market-data test server on a
# free loopback port and runs the example program examples/qlx_quotes.cpp
# against it (it opens an instance, prints the connect, login and code-table
# results and the quotes, index values and transactions as they arrive,
# queries the code table and the statistics, and closes), then stops the
# server. The example keeps the library's log in files under
# qlx_quotes_log/ of a scratch directory, removed at the end.
# QLX_DEMO_SECONDS (default 10) is how long the example listens.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${QLX_DEMO_SECONDS:-10}
bash scripts/setup-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF \
  -DQLX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"

work=$(mktemp -d)
./build/release/testpeers/qlx_test_server --port 0 --seed 7 --rate 2000 \
  --markets SZ-2-0:shares:2000,SH-1-0:index:20 --user demo --password demo \
  >"$work/server.out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  grep -q '^listening on port' "$work/server.out" && break
  sleep 0.1
done
port=$(awk '/^listening on port/ {print $4; exit}' "$work/server.out")
echo "== test server on 127.0.0.1:$port; the example listens for $seconds s"
(cd "$work" && "$root/build/release/examples/qlx_quotes" 127.0.0.1 "$port" demo demo \
  "SZ-2-0;SH-1-0" "$seconds")
