#!/usr/bin/env bash
# Runs one example program, built from the installed package, against the
# installed test server over loopback, and checks what it printed.
#
#   RunExample.sh KIND SERVER PROGRAM
#   KIND: quotes, c-quotes, messages or failover
#
# Waits on what the programs print, with margins that hold on a loaded
# machine, never on fixed sleeps. The working directory (outputs, logs) is
# removed when the run passes and kept, and named, when it fails.
set -euo pipefail
kind=$1 server=$(realpath "$2") program=$(realpath "$3")
work=$(mktemp -d)
cd "$work"
pids=()
stop_all() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT

fail() {
  echo "FAILED: $*"
  for f in *.out *.err; do [ -f "$f" ] && { echo "--- $f"; tail -40 "$f"; }; done
  echo "kept: $work"
  exit 1
}

# start_server NAME [options]: a test server whose output goes to NAME.out;
# sets port and server_pid.
start_server() {
  local name=$1; shift
  "$server" --seed 7 --user demo --password demo "$@" >"$name.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  wait_for "$name.out" '^listening on port' 30
  port=$(awk '/^listening on port/ {print $4; exit}' "$name.out")
}

# wait_for FILE REGEX SECONDS [PID]: fails early when the process PID, which
# writes FILE, has ended.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -Eq "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "no line /$2/ in $1 within $3 s"
    [ -z "${4:-}" ] || kill -0 "$4" 2>/dev/null || fail "the program ended before a line /$2/"
    sleep 0.2
  done
}

expect() {  # expect FILE REGEX...
  local file=$1; shift
  for pattern in "$@"; do
    grep -Eq "$pattern" "$file" || fail "no line /$pattern/ in $file"
  done
}

# The first line number of a match, 0 when none.
line_of() { grep -Enm1 "$2" "$1" | cut -d: -f1 || true; }

# The programs that set glog up themselves put nothing on standard error.
expect_quiet() { [ ! -s "$1" ] || fail "$1 is not empty"; }

# run_to_end NAME ARGS...: runs the program in the foreground, with a limit.
run_to_end() {
  local name=$1; shift
  timeout 120 "$program" "$@" >"$name.out" 2>"$name.err" || fail "$name exited with $?"
}

# The codes a subscription switch goes between, in two markets of 20 shares
# whose every security moves several times a second.
two_markets=(--markets SZ-2-0:shares:20,SH-2-0:shares:20 --rate 400)
switch_args=("SZ-2-0;SH-2-0" "000001.SZ;600000.SH" "000002.SZ;600001.SH" 4)
check_switch() {
  local file=$1 switched first_new
  expect "$file" '^login: accepted; authorised markets: SZ-2-0 SH-2-0' '^000001\.SZ +[0-9]+ +bid' \
    '^subscription switched to 000002\.SZ;600001\.SH: 0$' '^SZ: [0-9]+ codes, the first 000001\.SZ' \
    '^closed: 0'
  switched=$(line_of "$file" '^subscription switched')
  first_new=$(line_of "$file" '^000002\.SZ +[0-9]+ +bid')
  [ -n "$first_new" ] && [ "$first_new" -gt "$switched" ] ||
    fail "no quote of 000002.SZ after the switch in $file"
}

case $kind in
  quotes)
    start_server server --markets SZ-2-0:shares:200,SH-1-0:index:20 --rate 1000
    run_to_end quotes 127.0.0.1 "$port" demo demo "SZ-2-0;SH-1-0" 3
    expect quotes.out "^connect 127\.0\.0\.1:$port: ok" '^login: ok, 2 markets' \
      '^code table SZ: 200 codes' '^quote [0-9]+\.SZ' '^index [0-9]+\.SH' '^trade ' \
      '^SZ has [0-9]+ codes' '^received [1-9][0-9]* packets' '^delivered: [1-9][0-9]* quotes'
    expect_quiet quotes.err
    ls qlx_quotes_log/* >/dev/null 2>&1 || fail "no log file under qlx_quotes_log"
    ;;
  c-quotes)
    start_server server "${two_markets[@]}"
    run_to_end c-quotes 127.0.0.1 "$port" demo demo "${switch_args[@]}"
    check_switch c-quotes.out
    expect c-quotes.out '^code table SZ: 20 codes' '^SH: [0-9]+ codes, the first 600000\.SH' \
      '^statistics: [1-9][0-9]* packets, [0-9]+ bytes, 1 connection attempts'
    ls log/QLXAPI3_* >/dev/null 2>&1 || fail "the library wrote no log file under ./log"
    ;;
  messages)
    start_server server "${two_markets[@]}"
    run_to_end messages 127.0.0.1 "$port" demo demo "${switch_args[@]}"
    check_switch messages.out
    expect messages.out "^connect 127\.0\.0\.1:$port: ok" '^open: 0$' \
      '^[1-9][0-9]* frames, [1-9][0-9]* records, 0 frames that did not parse$'
    expect_quiet messages.err
    ;;
  failover)
    # Two servers with the same markets; the first stops while the program
    # runs and starts again on its port.
    start_server first --markets SZ-2-0:shares:50 --rate 400
    first_port=$port first_pid=$server_pid
    start_server second --markets SZ-2-0:shares:50 --rate 400
    timeout 300 "$program" demo demo SZ-2-0 240 "127.0.0.1:$first_port" "127.0.0.1:$port" \
      >failover.out 2>failover.err &
    program_pid=$!
    pids+=("$program_pid")
    wait_for failover.out '\[0\] logged in, attempts 1; \[1\] logged in' 60 "$program_pid"
    kill "$first_pid"
    wait "$first_pid" 2>/dev/null || true
    wait_for failover.out '\[0\] not connected.*; \[1\] logged in' 30 "$program_pid"
    stopped=$(line_of failover.out '\[0\] not connected')
    # The instance goes on from the second server while the first is down.
    wait_for failover.out '\[0\] not connected.*\[1\] logged in.* [1-9][0-9]* trades' 30 "$program_pid"
    start_server first-again --markets SZ-2-0:shares:50 --rate 400 --port "$first_port"
    wait_for failover.out '\[0\] logged in, attempts ([2-9]|[1-9][0-9]+);' 60 "$program_pid"
    kill -INT "$program_pid"
    wait "$program_pid" || fail "qlx_failover exited with $?"
    expect failover.out "^connect 127\.0\.0\.1:$first_port: ok" '^a server closed its connection' \
      '^closed: 0; transactions out of order or repeated: 0,'
    [ "$(grep -c "^connect 127\.0\.0\.1:$first_port: ok" failover.out)" -ge 2 ] ||
      fail "the first server was not connected again"
    [ "$stopped" -gt 0 ] || fail "no status line while the first server was down"
    expect_quiet failover.err
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac

stop_all
cd /
rm -rf "$work"
echo "$kind: passed"
