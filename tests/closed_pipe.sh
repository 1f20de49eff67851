#!/usr/bin/env bash
# Output to a pipe that nobody reads any more: boardscan ends quietly, with
# nothing on standard error and no crash, and leaves the port as it found it.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
source "$(dirname "$0")/support/checks.sh"
trap 'stop_sim; rm -rf "$work"' EXIT

printf '\n' | "$build/boardscan-demo" /dev/boardscan-no-such-port "Nothing" 2>"$work/errors" | true
status=${PIPESTATUS[1]}
check "nothing on standard error" test ! -s "$work/errors"
check "ends with 0 or by SIGPIPE (141), not $status" test "$status" -eq 0 -o "$status" -eq 141

# Mid-scan, on a port that the simulator keeps open: SIGPIPE comes while
# boardscan holds the port.
start_sim "$build/boardscan-sim" --preset plc
before=$(stty -F "$sim_port" -g)
"$build/boardscan" --port "$sim_port" 2>"$work/errors" | head -3 >/dev/null
status=${PIPESTATUS[0]}
check "mid-scan: ended by SIGPIPE (141), not $status" test "$status" -eq 141
check "mid-scan: nothing on standard error" test ! -s "$work/errors"
check "mid-scan: settings as before (stty)" test "$(stty -F "$sim_port" -g)" = "$before"
"$build/boardscan" --port "$sim_port" >"$work/again" 2>&1
check "next scan finds address 1" grep -qx "Boards found at MODBUS address: 1" "$work/again"
check "next scan finds the port free" test "$(grep -c "in use by another program" "$work/again")" -eq 0
finish
