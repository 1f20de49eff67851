#!/usr/bin/env bash
# Repeated scans of the simulated installation: a clean bus, one flaky node,
# every node flaky, and --retries on a node whose first answer is broken;
# the report in each output, the exit status, Ctrl+C and the progress line.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"

# The time-out leaves a loaded machine room: a node that answers at once must
# be read every time, however late the simulator and the program get to run.
boardscan=("$build/boardscan" --timeout 200 --color=never)

# The JSON document in $1 holds what the Python expression $2 asserts of it
# (the document as `doc`, its nodes by address as `node`).
json_holds() {
  python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
node = {n["address"]: n for n in doc["nodes"]}
assert eval("(" + sys.argv[2] + ")"), json.dumps(doc, indent=1)
' "$1" "$2"
}

# A clean bus: every node answers every request; the silent addresses have
# no health; exit status 0; nothing on standard error off a terminal.
start_sim "$build/boardscan-sim" --preset plc --baud 0
"${boardscan[@]}" --port "$sim_port" --addresses 1-6 --repeat 5 --json >"$work/clean" 2>"$work/clean.err"
check "a clean bus exits 0" test $? -eq 0
check "nothing on standard error off a terminal, no progress" test ! -s "$work/clean.err"
check "a clean bus: every node answered every time" json_holds "$work/clean" '
    doc["repeat"] == {"passes": 5, "interrupted": False}
    and doc["diagnosis"]["scope"] == "none" and doc["diagnosis"]["addresses"] == []
    and doc["diagnosis"]["suggested_timeout_ms"] is None
    and all(node[a]["health"]["asked"] == 5 and node[a]["health"]["answered"] == 5
            and node[a]["health"]["failures"] == {} and node[a]["health"]["changed_registers"] == []
            for a in (1, 2, 5))
    and all(0 <= node[a]["health"]["answer_time_ms"]["min"] <= node[a]["health"]["answer_time_ms"]["median"]
            <= node[a]["health"]["answer_time_ms"]["p99"] <= node[a]["health"]["answer_time_ms"]["max"]
            for a in (1, 2, 5))
    and all("health" not in node[a] and node[a]["reason"] == "no_answer" for a in (3, 4, 6))
    and "tries" not in node[1]'

"${boardscan[@]}" --port "$sim_port" --addresses 1-3 --repeat 3 >"$work/text" 2>&1
check "the text ends with the health table and the diagnosis" python3 -c '
import re, sys
lines = open(sys.argv[1]).read().splitlines()
at = lines.index("Bus health after 3 passes")
assert re.match(r"Address +Asked +Answered +Failures +Least +Median +99th % +Most +Changed$", lines[at + 1]), lines
assert re.match(r"1 +3 +3 +[0-9.]+ ms", lines[at + 3]), lines
assert re.match(r"2 +3 +3 +[0-9.]+ ms", lines[at + 4]), lines
assert lines[at + 5] == "No fault found: all 2 nodes answered every request in 3 passes", lines
assert lines[at + 6:] == [], lines
# The last pass as the usual scan shows it, before the report.
assert "Boards found at MODBUS address: 1" in lines[:at] and "No boards at MODBUS address: 3 no answer within 200 ms" in lines[:at]
' "$work/text"
stop_sim

# One flaky node among healthy ones: the fault is that node's.
start_sim "$build/boardscan-sim" --preset dcs --baud 0 --flaky 3=30 --seed 1
"${boardscan[@]}" --port "$sim_port" --addresses 1-7 --repeat 20 --json >"$work/one" 2>"$work/one.err"
check "a flaky node exits 4" test $? -eq 4
check "a flaky node is named as the fault" json_holds "$work/one" '
    doc["diagnosis"]["scope"] == "node" and doc["diagnosis"]["addresses"] == [3]
    and "check that node" in doc["diagnosis"]["text"]
    and node[3]["health"]["asked"] == 20 and 0 < node[3]["health"]["answered"] < 20
    and node[3]["health"]["failures"] == {"garbled": 20 - node[3]["health"]["answered"]}
    and all(node[a]["health"]["answered"] == 20 for a in (1, 2, 4, 6, 7))'
"${boardscan[@]}" --port "$sim_port" --addresses 1-7 --repeat 20 --csv >"$work/one.csv" 2>"$work/one.csv.err"
check "the CSV is a row per node heard" python3 -c '
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
assert [r["address"] for r in rows] == ["1", "2", "3", "4", "6", "7"], rows
three = rows[2]
assert int(three["garbled"]) > 0 and int(three["answered"]) + int(three["garbled"]) == 20, three
' "$work/one.csv"
check "the CSV run gives the diagnosis on standard error" grep -qE '^Fault at a node: failures at address 3 ' "$work/one.csv.err"
stop_sim

# Every node flaky: the fault is the line's.
start_sim "$build/boardscan-sim" --preset plc --baud 0 --flaky 1=30 --flaky 2=30:silent --flaky 5=30 --seed 3
"${boardscan[@]}" --port "$sim_port" --addresses 1-5 --repeat 20 --json >"$work/all" 2>"$work/all.err"
check "every node flaky exits 4" test $? -eq 4
check "every node flaky is the line" json_holds "$work/all" '
    doc["diagnosis"]["scope"] == "line" and doc["diagnosis"]["addresses"] == [1, 2, 5]
    and "termination" in doc["diagnosis"]["text"]
    and set(node[1]["health"]["failures"]) == {"garbled"}
    and set(node[2]["health"]["failures"]) == {"no_answer"}
    and set(node[5]["health"]["failures"]) == {"garbled"}'
stop_sim

# --retries: node 2's first answer is broken (seed 1 draws it so), its
# second is read; address 3, where nothing is heard, is asked once.
start_sim "$build/boardscan-sim" --preset plc --baud 0 --flaky 2=50 --seed 1 --log "$work/retried"
"${boardscan[@]}" --port "$sim_port" --addresses 2-3 --retries 2 >"$work/retry" 2>&1
check "a retried scan exits 0" test $? -eq 0
check "the node's line says on which try it answered" \
  grep -qxF "Boards found at MODBUS address: 2 answered on the 2nd try" "$work/retry"
check "address 2 was asked twice, address 3 once" python3 -c '
import sys
lines = open(sys.argv[1]).read().splitlines()
assert sum(" address 2 function 4 " in l for l in lines) == 2, lines
assert sum(" address 3 function 4 " in l for l in lines) == 1, lines
assert "bad CRC" in lines[0] or "flaky" in lines[0], lines
' "$work/retried"
stop_sim
start_sim "$build/boardscan-sim" --preset plc --baud 0 --flaky 2=50 --seed 1
"${boardscan[@]}" --port "$sim_port" --addresses 2-3 --retries 2 --json >"$work/retry.json" 2>/dev/null
check "JSON says how many tries" json_holds "$work/retry.json" 'node[2]["tries"] == 2 and node[3]["tries"] == 1'
stop_sim

# Ctrl+C on a terminal: the passes end with the report so far, the progress
# line was shown.
start_sim "$build/boardscan-sim" --preset plc --baud 0 --log "$work/soak"
on_terminal "$work/terminal" "${boardscan[@]}" --port "$sim_port" --addresses 1-3 --repeat 100000
progress=$(shown_on 'pass [3-9] of 100000: 2 nodes, 0 failures' "$work/terminal")
interrupt_under "$script_pid"
check "the progress line counts the passes" test -n "$progress"
check "Ctrl+C ends the passes with the report so far" \
  grep -qaE '^Bus health after [0-9]+ passes \(ended by an interrupt, Ctrl\+C\)' "$work/terminal"
check "the report so far has its diagnosis" grep -qaE '^No fault found: all 2 nodes answered every request' "$work/terminal"
stop_sim

# Mistakes.
"${boardscan[@]}" --port "$sim_port" --repeat 0 >/dev/null 2>"$work/err"
check "--repeat 0 is a mistake" test $? -eq 2
"${boardscan[@]}" --port "$sim_port" --retries 6 >/dev/null 2>"$work/err"
check "--retries 6 is a mistake" grep -qF "boardscan: --retries '6': not a whole number from 0 to 5" "$work/err"
"${boardscan[@]}" --port "$sim_port" --repeat 5 --listen >/dev/null 2>"$work/err"
check "--repeat with --listen is a mistake" grep -qF "boardscan: --listen sends nothing and asks no address: it takes no --repeat" "$work/err"

finish
