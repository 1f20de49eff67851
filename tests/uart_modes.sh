#!/usr/bin/env bash
# What boardscan asks of the UART beyond a speed from the usual table and a
# framing: any speed the port can take (set by its number on Linux), a speed
# the port cannot take refused in one line, and --rs485: the driver's RS485
# mode in force while every request goes out, put back as found at the end
# and when a signal ends the scan; a port without the mode is one line and
# nothing sent; without --rs485 the mode is never touched. The RS485 mode
# and a UART's top speed come from a driver's double (uart_double.cpp)
# preloaded in front of the pseudo-terminal.
set -uo pipefail
build=$1
double=$2
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
source "$(dirname "$0")/support/checks.sh"
scan_pid=""
trap 'if [ -n "$scan_pid" ]; then kill "$scan_pid" 2>/dev/null; fi; stop_sim; rm -rf "$work"' EXIT
# A sanitized build's runtime would refuse to come after the double.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

# A simulator whose log of requests starts empty.
fresh_sim() {
  rm -f "$work/requests"
  start_sim "$build/boardscan-sim" "$@" --log "$work/requests"
}
requests() { if [ -f "$work/requests" ]; then wc -l <"$work/requests"; else echo 0; fi; }
answered() {
  python3 -c 'import json, sys; print(sum("registers" in n for n in json.load(open(sys.argv[1]))["nodes"]))' "$1" 2>/dev/null ||
    echo none
}

# Speeds outside the table, paced by the nodes as themselves: the nodes
# answer only a master whose port is set to their speed.
for baud in 250000 256000 1000; do
  fresh_sim --preset plc --baud "$baud"
  before=$(stty -F "$sim_port" -a)
  "$build/boardscan" --port "$sim_port" --baud "$baud" --json >"$work/out" 2>"$work/err"
  check "$baud baud scans" test $? -eq 0
  check "the nodes answer at $baud baud" test "$(answered "$work/out")" -eq 3
  check "the report names $baud baud" python3 -c \
    'import json, sys; assert json.load(open(sys.argv[1]))["settings"]["baud"] == int(sys.argv[2])' "$work/out" "$baud"
  check "the port is as found after $baud baud" test "$(stty -F "$sim_port" -a)" = "$before"
  stop_sim
done
fresh_sim --preset plc --baud 250000
"$build/boardscan" --port "$sim_port" --baud 256000 --addresses 1 --json >"$work/out" 2>"$work/err"
check "nodes at 250000 baud do not answer a master at 256000" test "$(answered "$work/out")" -eq 0
stop_sim

# 110 baud: a time-out shorter than a node's silence is a mistake; one that
# is long enough hears the node.
fresh_sim --node 1=1,0,8,8,8 --baud 110
"$build/boardscan" --port "$sim_port" --baud 110 --addresses 1 >"$work/out" 2>"$work/err"
check "110 baud refuses the default time-out" test $? -eq 2
check "110 baud names its shortest time-out" test "$(head -n 1 "$work/err")" = \
  "boardscan: --timeout 100: at 110 baud a node may not begin its answer that soon; the shortest time-out there is 351 ms"
"$build/boardscan" --port "$sim_port" --baud 110 --timeout 400 --addresses 1 --json >"$work/out" 2>"$work/err"
check "the node answers at 110 baud" test "$(answered "$work/out")" -eq 1
stop_sim

# A UART that cannot go as fast keeps its top speed: one line, status 1,
# nothing sent.
fresh_sim --preset plc --baud 0
before=$(stty -F "$sim_port" -a)
LD_PRELOAD=$double BOARDSCAN_DOUBLE_TOP_SPEED=115200 \
  "$build/boardscan" --port "$sim_port" --baud 500000 >"$work/out" 2>"$work/err"
check "a speed above the UART's top exits 1" test $? -eq 1
check "a speed above the UART's top is one line" test "$(cat "$work/err")" = \
  "boardscan: cannot open $sim_port: the port cannot take 500000 baud, 8 data bits, no parity, 1 stop bit"
check "a speed above the UART's top prints nothing else" test ! -s "$work/out"
check "a speed above the UART's top sends nothing" test "$(requests)" -eq 0
check "a speed refused leaves the port as found" test "$(stty -F "$sim_port" -a)" = "$before"

# A pseudo-terminal has no RS485 mode.
"$build/boardscan" --port "$sim_port" --rs485 --json >"$work/out" 2>"$work/err"
check "a port without RS485 mode exits 1" test $? -eq 1
check "a port without RS485 mode is one line" test "$(cat "$work/err")" = \
  "boardscan: cannot open $sim_port: the port has no RS485 mode (its driver cannot turn the transceiver by RTS)"
check "a port without RS485 mode gets no document" test ! -s "$work/out"
check "nothing is sent to a port without RS485 mode" test "$(requests)" -eq 0

# With the driver's double: the mode is found, enabled with RTS on send and
# the driver's delays for every request, and put back as found.
rs485_run() {
  LD_PRELOAD=$double BOARDSCAN_DOUBLE_RS485=$sim_port BOARDSCAN_DOUBLE_LOG=$work/uart "$build/boardscan" \
    --port "$sim_port" "$@"
}
found="flags=0x4 before=2 after=3"
rs485_run --rs485 --json >"$work/out" 2>"$work/err"
check "an RS485 scan exits 0" test $? -eq 0
check "an RS485 scan hears the nodes" test "$(answered "$work/out")" -eq 3
check "the mode is read first" test "$(head -n 1 "$work/uart")" = "get $found"
check "the mode is enabled with RTS on send and the driver's delays" test "$(sed -n 2p "$work/uart")" = \
  "set flags=0x3 before=2 after=3"
check "every request goes out in RS485 mode" test "$(grep -c '^write enabled' "$work/uart")" -eq 16
check "nothing goes out without it" test "$(grep -c '^write disabled' "$work/uart")" -eq 0
check "the mode is put back as found at the end" test "$(tail -n 1 "$work/uart")" = "set $found"
rm -f "$work/uart"

rs485_run --json >"$work/out" 2>"$work/err"
check "without --rs485 the scan runs" test "$(answered "$work/out")" -eq 3
check "without --rs485 the mode is never touched" test "$(grep -c '^get\|^set' "$work/uart")" -eq 0
rm -f "$work/uart"
stop_sim

# SIGTERM while the mode is in force: address 1 is silent and has 30 s.
fresh_sim --node 2=1,0,8,8,8 --baud 0
(LD_PRELOAD=$double BOARDSCAN_DOUBLE_RS485=$sim_port BOARDSCAN_DOUBLE_LOG=$work/uart \
  exec "$build/boardscan" --port "$sim_port" --rs485 --timeout 30000 >"$work/out" 2>"$work/err") &
scan_pid=$!
limit=$((SECONDS + 60))
while [ "$(requests)" -lt 1 ] && kill -0 "$scan_pid" 2>/dev/null && [ $SECONDS -lt $limit ]; do sleep 0.01; done
check "the request went out in RS485 mode" test "$(tail -n 1 "$work/uart")" = "write enabled 8"
kill -TERM "$scan_pid"
wait "$scan_pid"
status=$?
scan_pid=""
check "SIGTERM ends the scan as it would have" test $status -eq $((128 + 15))
check "SIGTERM puts the mode back as found" test "$(tail -n 1 "$work/uart")" = "set $found"

finish
