#!/usr/bin/env bash
# What a script can tell from boardscan's exit status and standard streams:
# a named port that cannot be used is one line and status 1 before anything
# is sent; closed standard output is a failure; the prompt goes where the
# person typing looks.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim "$build/boardscan-sim" --preset plc --baud 0 --log "$work/requests"
demo=("$build/boardscan-demo" "$sim_port" "Simulated installation")
requests() { if [ -f "$work/requests" ]; then wc -l <"$work/requests"; else echo 0; fi; }

source "$(dirname "$0")/support/checks.sh"

# A port that cannot be used: one line on standard error, nothing on
# standard output, status 1, with and without --json.
mkfifo "$work/fifo"
while IFS='|' read -r name device reason; do
  for mode in text json; do
    options=(--port "$device" --timeout 20)
    [ $mode = json ] && options+=(--json)
    "$build/boardscan" "${options[@]}" >"$work/out" 2>"$work/err"
    status=$?
    check "$name ($mode) exits 1" test $status -eq 1
    check "$name ($mode) writes nothing on standard output" test ! -s "$work/out"
    check "$name ($mode) is one line" test "$(cat "$work/err")" = "boardscan: cannot open $device: $reason"
  done
done <<EOF_PORTS
missing path|$work/ttyUSB9|no such device
directory|$work|a directory, not a serial port
/dev/null|/dev/null|not a serial port
EOF_PORTS

# A port in use by another program: one line, and nothing reaches the bus.
before=$(requests)
exec {holder}<>"$sim_port"
flock -x "$holder"
"$build/boardscan" --port "$sim_port" --json >"$work/out" 2>"$work/err"
status=$?
exec {holder}>&-
check "a port in use exits 1" test $status -eq 1
check "a port in use is one line" test "$(cat "$work/err")" = "boardscan: cannot open $sim_port: in use by another program"
check "a port in use gets no JSON document" test ! -s "$work/out"
check "nothing was sent to a port in use" test "$(requests)" -eq "$before"

# Line settings the port cannot take (a pseudo-terminal keeps no parity on
# most kernels; where it does, the scan simply runs).
before=$(requests)
"$build/boardscan" --port "$sim_port" --parity even --timeout 20 >"$work/out" 2>"$work/err"
if [ $? -eq 1 ]; then
  check "settings the port cannot take are one line" test "$(cat "$work/err")" = \
    "boardscan: cannot open $sim_port: the port cannot take 19200 baud, 8 data bits, even parity, 1 stop bit"
  check "settings the port cannot take print no address line" test ! -s "$work/out"
  check "settings the port cannot take send nothing" test "$(requests)" -eq "$before"
fi

# --find to a port that cannot be opened: the same one line.
"$build/boardscan-demo" "$work/ttyUSB9" "Gone adapter" --find "Gone adapter" >"$work/out" 2>"$work/err"
check "--find to a missing port exits 1" test $? -eq 1
check "--find to a missing port is one line" test "$(cat "$work/err")" = "boardscan: cannot open $work/ttyUSB9: no such device"

# The port that works: status 0 and a scan of all sixteen addresses.
"$build/boardscan" --port "$sim_port" --timeout 20 >"$work/out" 2>"$work/err"
check "a scanned bus exits 0" test $? -eq 0
check "a scanned bus has sixteen address lines" \
  test "$(grep -cE '^(Boards found|No boards) at MODBUS address: ' "$work/out")" -eq 16

# Standard output closed: a failure, before anything is sent.
before=$(requests)
"$build/boardscan" --port "$sim_port" --timeout 20 >&- 2>"$work/err"
check "closed standard output exits 1" test $? -eq 1
check "closed standard output is named" \
  test "$(cat "$work/err")" = "boardscan: cannot write to standard output: it is closed"
check "nothing was sent with standard output closed" test "$(requests)" -eq "$before"

# Results into a file, a person at the terminal: the greeting, the list and
# the prompt are on the terminal, the results in the file.
printf '\n' | script -qec "$(printf '%q ' "${demo[@]}") --timeout 20 --color=never >$(printf '%q' "$work/results")" \
  /dev/null >"$work/terminal" 2>&1
check "the prompt reaches the terminal" grep -q "Enter detected device index, or press ENTER to use" "$work/terminal"
check "the list reaches the terminal" grep -q "1 -> Simulated installation" "$work/terminal"
check "the results do not" bash -c "! grep -q 'MODBUS address' '$work/terminal'"
check "the results are in the file" grep -qx "Boards found at MODBUS address: 1" "$work/results"
check "the prompt is not in the file" bash -c "! grep -q 'Welcome\|Enter detected' '$work/results'"

[ $failed -eq 0 ] || { cat "$work/err" "$work/terminal" 2>/dev/null; }
finish
