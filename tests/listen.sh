#!/usr/bin/env bash
# A bus in operation, its own master polling its nodes at 9600 baud:
# --listen finds the settings and the addresses polled by ear and ends by
# itself, sending nothing (the simulator logs every byte it receives);
# --detect on the same bus sends nothing at a wrong setting; Ctrl+C ends
# the listening with the report so far; nothing heard is one line. Then the
# quick search: a node that answers 80 ms after the request is still found.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"

start_sim "$build/boardscan-sim" --preset plc --baud 9600 --master 50 --log "$work/received"
"$build/boardscan" --port "$sim_port" --listen 2 --json >"$work/json" 2>"$work/json.err"
check "listening to a bus in use exits 0" test $? -eq 0
check "the document holds the settings, the requests and the addresses heard" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["settings"] == {"baud": 9600, "data_bits": 8, "parity": "none", "stop_bits": 1, "given": False,
                           "certain": True}, doc["settings"]
assert doc["tried"][-1] == {"settings": "9600 8N1", "outcome": "frames"}, doc["tried"]
assert [(r["address"], r["function"], r["first"], r["count"]) for r in doc["requests"]] == \
    [(1, 4, 0, 5), (2, 4, 0, 5), (5, 4, 0, 5)], doc["requests"]
answering = [a for a in doc["addresses"] if a["answers"] > 0]
assert [a["address"] for a in answering] == [1, 2, 5], doc["addresses"]
for a in answering:
    t = a["answer_ms"]
    assert 0 <= t["least"] <= t["median"] <= t["most"], a
assert doc["interrupted"] is False and 2000 <= doc["listened_ms"] < 30000, doc
' "$work/json"
check "nothing else on standard error" test ! -s "$work/json.err"

"$build/boardscan" --port "$sim_port" --listen 1 --baud 9600 --color=never >"$work/text" 2>&1
check "given settings are listened to (text)" grep -qxF \
  "Line settings given: 9600 baud, 8 data bits, no parity, 1 stop bit (requests and their answers heard)" "$work/text"
# Each time as the reads prove it: an upper bound where they tell it no closer.
check "the text names each address polled with its answer times" \
  grep -qE '^Address 5: [0-9]+ requests?, [0-9]+ answers?( \([0-9]+ untimed\))? in (<= )?[0-9.]+ ms least, (<= )?[0-9.]+ ms median, (<= )?[0-9.]+ ms most' \
  "$work/text"
check "the text names the requests heard" \
  grep -qE '^Request to address 2: function 4, registers 0 to 4, heard [0-9]+ times?$' "$work/text"
listed=$(sed -n 's/^Request to address \([0-9]*\):.*/\1/p' "$work/text")
check "the requests are listed by address, whichever the master asked first" \
  test "$(wc -l <<<"$listed")" -ge 2 -a "$listed" = "$(sort -n <<<"$listed")"

# Ctrl+C: on a terminal, once the progress shows the settings found, the
# seconds listened of the 600 asked for and some of the master's exchanges
# heard there. The progress is looked at until it shows that, or the program
# has ended, or a minute has gone by (the search takes two seconds at most).
on_terminal "$work/terminal" "$build/boardscan" --port "$sim_port" --listen 600 --color=never
progress=$(shown_on 'Listening at 9600 8N1: [0-9]+ s of [0-9]+, ([4-9]|[1-9][0-9]+) frames heard' "$work/terminal")
check "the progress counts the seconds of the 600 asked for" grep -qE ' s of 600, ' <<<"$progress"
interrupt_under "$script_pid"
check "Ctrl+C ends the listening with the report so far" grep -qaE '^Listened: [0-9.]+ s, ended by an interrupt \(Ctrl\+C\), nothing sent' "$work/terminal"
check "the report so far names the addresses heard" grep -qaE '^Address [125]: ' "$work/terminal"

"$build/boardscan" --port "$sim_port" --detect --addresses 1-6 --color=never >"$work/detect" 2>"$work/detect.err"
check "--detect on the bus in use exits 0" test $? -eq 0
check "--detect says another master talks" grep -qxF \
  "Another master is talking on this line: its settings were found by listening; the scan's requests share the line" \
  "$work/detect"
stop_sim
check "nothing reached the bus but --detect's requests, all at its settings" python3 -c '
import re, sys
lines = open(sys.argv[1]).read().splitlines()
assert lines, "no request at all"
for line in lines:
    assert re.search(r" address [1-6] function 4 first 0 count 5 -> ", line), line
    assert "the port is set to" not in line, line
assert len(lines) == 6, lines
' "$work/received"

# Nothing heard: one line, exit status 1.
start_sim "$build/boardscan-sim" --preset plc --baud 9600 --log "$work/quiet"
"$build/boardscan" --port "$sim_port" --listen 1 --baud 9600 >"$work/out" 2>"$work/err"
check "nothing heard exits 1" test $? -eq 1
check "nothing heard prints nothing on standard output" test ! -s "$work/out"
check "nothing heard is one line" test "$(cat "$work/err")" = \
  "boardscan: no valid frame was heard at 9600 8N1; nothing was sent"
stop_sim
check "a quiet line was sent nothing" test ! -s "$work/quiet"

# The line's health from its master's own exchanges: a node that
# stays silent now and then is named, and the status says a fault was found.
start_sim "$build/boardscan-sim" --preset plc --baud 9600 --master 50 --flaky 2=50:silent
"$build/boardscan" --port "$sim_port" --listen 3 --baud 9600 --json >"$work/flaky.json" 2>"$work/flaky.err"
check "a fault found by listening exits 4" test $? -eq 4
check "the diagnosis names the node that stayed silent" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
d = doc["diagnosis"]
assert d["scope"] == "node" and d["addresses"] == [2], d
health = {a["address"]: a["health"] for a in doc["addresses"] if "health" in a}
assert sorted(health) == [1, 2, 5], health
assert health[2]["failures"].get("no_answer", 0) > 0, health[2]
assert health[1]["failures"] == {} and health[5]["failures"] == {}, health
assert health[1]["asked"] == health[1]["answered"] > 0, health[1]
' "$work/flaky.json" || cat "$work/flaky.json"
"$build/boardscan" --port "$sim_port" --listen 2 --baud 9600 --color=never >"$work/flaky.text" 2>&1
check "the text ends with where the fault lies" grep -qE '^Fault at a node: failures at address 2 while' "$work/flaky.text"
stop_sim

# The quick search: a node at 9600 that answers 80 ms after the request,
# within the full time-out, is found and scanned.
start_sim "$build/boardscan-sim" --node 3=4,0,2,4,6 --fault 3=late:80 --baud 9600
"$build/boardscan" --port "$sim_port" --detect --addresses 1-4 --color=never >"$work/late" 2>&1
check "a node answering late within the time-out is found" test $? -eq 0
check "at its settings" grep -qxF "Nodes answer at 9600 baud, 8 data bits, no parity, 1 stop bit" "$work/late"
check "and scanned" grep -qxF "Boards found at MODBUS address: 3" "$work/late"
[ "$failed" -eq 0 ] || cat "$work/late"
finish
