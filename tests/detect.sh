#!/usr/bin/env bash
# --detect as a technician runs it: an installation at 9600 baud is found and
# scanned as a plain scan at 9600 scans it; an empty bus gives up with one
# line naming the settings tried and exit status 1; the trace names every
# change of the line settings.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"

start_sim "$build/boardscan-sim" --preset plc --baud 9600
"$build/boardscan" --port "$sim_port" --baud 9600 --color=never >"$work/plain" 2>&1
"$build/boardscan" --port "$sim_port" --detect --color=never --trace "$work/trace" >"$work/out" 2>"$work/err"
check "a detected bus exits 0" test $? -eq 0
check "the settings found come first" \
  test "$(head -n 1 "$work/out")" = "Nodes answer at 9600 baud, 8 data bits, no parity, 1 stop bit"
check "then the scan a plain run at 9600 baud prints" cmp -s <(tail -n +2 "$work/out") "$work/plain"
check "no progress off a terminal" test ! -s "$work/err"
check "the trace's heading says the settings are searched for" grep -qxF \
  "port $sim_port: line settings to be detected, from 19200 baud, 8 data bits, no parity, 1 stop bit; time-out 100 ms" \
  "$work/trace"
check "the trace names the settings before their exchanges" \
  test "$(grep -m 1 -A 1 -xF 'line settings now 9600 baud, 8 data bits, no parity, 1 stop bit; time-out 100 ms' \
    "$work/trace" | tail -n 1)" = "address 1: registers read"
check "the trace names the first settings too" \
  test "$(grep -c '^line settings now 19200 baud, 8 data bits, no parity, 1 stop bit' "$work/trace")" -eq 1

"$build/boardscan" --port "$sim_port" --detect --json >"$work/json" 2>"$work/json.err"
check "a detected bus with --json exits 0" test $? -eq 0
check "the document holds the settings found" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["settings"] == {"baud": 9600, "data_bits": 8, "parity": "none", "stop_bits": 1, "timeout_ms": 100,
                           "detected": True}, doc["settings"]
assert [n["address"] for n in doc["nodes"] if "registers" in n] == [1, 2, 5], doc["nodes"]
' "$work/json"
check "with --json the settings found are named on standard error" \
  test "$(cat "$work/json.err")" = "Nodes answer at 9600 baud, 8 data bits, no parity, 1 stop bit"
stop_sim

# An empty bus: every setting tried, a short time-out and a few addresses to
# keep this quick.
start_sim "$build/boardscan-sim" --baud 9600 --log "$work/requests"
for mode in text json; do
  options=(--port "$sim_port" --detect --timeout 20 --addresses 1-4)
  [ $mode = json ] && options+=(--json)
  "$build/boardscan" "${options[@]}" >"$work/out" 2>"$work/err"
  check "an empty bus ($mode) exits 1" test $? -eq 1
  check "an empty bus ($mode) prints nothing on standard output" test ! -s "$work/out"
  check "an empty bus ($mode) is one line naming the settings tried" grep -qxE \
    'boardscan: no node answered at any of the (20 line settings tried \(19200 8N1, 9600 8N1, .*, 9600 8N2\)|10 line settings tried \(19200 8N1, 9600 8N1, 38400 8N1, .*, 9600 8N2\); the port could not be set to the other 10 \(19200 8E1, .*, 9600 8O1\))' \
    "$work/err"
done
check "the search asks only the addresses listed" test \
  "$(sed -n 's/.* address \([0-9]*\) function 4 first 0 count 5 .*/\1/p' "$work/requests" | sort -un | tr '\n' ' ')" = "1 2 3 4 "
stop_sim

# On a terminal (a pseudo-terminal made by script): one line of progress on
# standard error, erased before the settings found are named; a trace shown
# on the same terminal is never written into it.
start_sim "$build/boardscan-sim" --preset plc --baud 9600
on_terminal=("$build/boardscan" --port "$sim_port" --detect --addresses 1-2 --timeout 30 --color=never)
script -qec "$(printf '%q ' "${on_terminal[@]}")" /dev/null >"$work/terminal" </dev/null
check "a terminal shows how far the search has got" \
  grep -qaF $'\rLooking for the line settings: 19200 8N1 (1 of 20), address 1 of 2\e[K' "$work/terminal"
check "the progress line is erased before the settings found are named" \
  grep -qaF $'\r\e[KNodes answer at 9600 baud, 8 data bits, no parity, 1 stop bit' "$work/terminal"
# A terminal 40 columns wide: every update fits, or it would wrap and leave
# a line behind at each one.
script -qec "stty cols 40 && $(printf '%q ' "${on_terminal[@]}")" /dev/null >"$work/narrow" </dev/null
check "a narrow terminal gets the progress shortened" \
  grep -qaF $'\r19200 8N1 (1 of 20), address 1 of 2\e[K' "$work/narrow"
check "every update fits in 40 columns" python3 -c '
import re, sys
updates = re.findall(rb"\r([^\r\n]*?)\x1b\[K", open(sys.argv[1], "rb").read())
assert updates and all(len(u) < 40 for u in updates), updates
' "$work/narrow"
# A terminal that calls itself dumb takes no control codes and cannot be
# relied on to go back with a carriage return: one plain line per setting.
TERM=dumb script -qec "$(printf '%q ' "${on_terminal[@]}")" /dev/null >"$work/dumb" </dev/null
check "a dumb terminal gets a plain line per setting tried" \
  test "$(grep -ac '^Looking for the line settings: [0-9]* 8N1 ([0-9]* of 20)'$'\r''$' "$work/dumb")" -ge 2
check "a dumb terminal gets no escape code" bash -c "! grep -qaF \$'\e' '$work/dumb'"
check "a dumb terminal gets no carriage return but the terminal's own at line ends" \
  bash -c "! grep -qaP '\r.' '$work/dumb'"
script -qec "$(printf '%q ' "${on_terminal[@]}" --trace /dev/stdout)" /dev/null >"$work/traced" </dev/null
check "the trace on the terminal shows the settings tried" grep -qa "^line settings now 9600 baud" "$work/traced"
check "no trace line is written into the progress line" \
  bash -c "! grep -qaE 'Looking for the line settings.*(line settings now|address [0-9]+:)' '$work/traced'"
finish
