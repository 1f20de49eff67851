#!/usr/bin/env bash
# The line's timing margins by ear: at 1200 baud (3.5 characters are 32 ms)
# the bus's own master asks 5 ms after each answer and node 2 answers 5 ms
# after each request; --listen names both with their addresses, and only
# them, in its JSON and its text. A clean line gives an empty list. Nothing
# reaches the bus but the simulator's own traffic: its log of what it
# received stays empty. A scan through an adapter that echoes names the
# echo.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"

nodes=(--node 1=1,0,3,8,8 --node 2=2,0,3,8,8 --baud 1200)
start_sim "$build/boardscan-sim" "${nodes[@]}" --master 100 --master-gap 5 --fault 2=soon:5 --log "$work/received"
"$build/boardscan" --port "$sim_port" --listen 5 --baud 1200 --json >"$work/json" 2>"$work/json.err"
check "listening to a line with short margins exits 0" test $? -eq 0
check "the master's short gaps and node 2's short turnarounds are named with their addresses" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
margins = doc["margins"]
kinds = {(m["kind"], m["address"]) for m in margins}
assert ("turnaround_short", 2) in kinds, margins
assert ("turnaround_short", 1) not in kinds, margins
assert {k for k, _ in kinds} == {"master_gap_short", "turnaround_short"}, margins
assert {a for k, a in kinds if k == "master_gap_short"} <= {1, 2}, margins
assert any(k == "master_gap_short" for k, _ in kinds), margins
for m in margins:
    assert m["count"] >= 1 and 0 <= m["least_ms"] <= m["median_ms"] < m["limit_ms"] == 32.0, m
    assert m["text"].startswith("a master began" if m["kind"] == "master_gap_short" else "address 2 began"), m
assert doc["silences"]["told"] >= 4, doc["silences"]
' "$work/json" || cat "$work/json"
check "nothing else on standard error" test ! -s "$work/json.err"

"$build/boardscan" --port "$sim_port" --listen 4 --baud 1200 --color=never >"$work/text" 2>&1
check "the text ends with the timing margins" grep -qE '^Timing margins: [0-9]+ found in [0-9]+ silences before requests and answers, 3.5 characters being 32.0 ms$' "$work/text"
check "the text names node 2's short turnaround and what to do" grep -qE \
  "^turnaround_short at address 2: address 2 began [0-9]+ answers? less than 3.5 characters \(32.0 ms\) after the request ended: at most [0-9.]+ ms least, [0-9.]+ ms median; .*set the node's answer delay to 32.0 ms or more$" \
  "$work/text" || cat "$work/text"
check "the text names the master's short gap" grep -qE '^master_gap_short at address [12]: a master began ' "$work/text"
stop_sim
check "listening sent nothing to the bus" test ! -s "$work/received"

# A clean line: the master waits its period, the nodes keep 3.5 characters.
start_sim "$build/boardscan-sim" "${nodes[@]}" --master 400 --log "$work/clean-received"
"$build/boardscan" --port "$sim_port" --listen 3 --baud 1200 --json >"$work/clean" 2>&1
check "a clean line exits 0" test $? -eq 0
check "a clean line has an empty list of margins" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["margins"] == [], doc["margins"]
assert doc["silences"]["told"] >= 2 and doc["silences"]["frame_gap_ms"] == 32.0, doc["silences"]
' "$work/clean" || cat "$work/clean"
stop_sim
check "a clean line was sent nothing" test ! -s "$work/clean-received"
# A scan through an adapter that echoes: the echo is a finding of the
# scan's, told by the link's echo rule; a scan without it has none.
start_sim "$build/boardscan-sim" --preset plc --echo
"$build/boardscan" --port "$sim_port" --addresses 1-3 --json >"$work/echo" 2>&1
check "a scan through an echoing adapter names the echo" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert [n["address"] for n in doc["nodes"] if "registers" in n] == [1, 2], doc["nodes"]
assert [(m["kind"], m["address"], m["count"]) for m in doc["margins"]] == [("echo", None, 3)], doc["margins"]
assert doc["margins"][0]["text"].startswith("the adapter echoed 3 requests sent"), doc["margins"]
' "$work/echo" || cat "$work/echo"
"$build/boardscan" --port "$sim_port" --addresses 1-3 --color=never >"$work/echo.text" 2>&1
check "and says so after the scan" grep -qE '^echo: the adapter echoed 3 requests sent: ' "$work/echo.text"
stop_sim
start_sim "$build/boardscan-sim" --preset plc
"$build/boardscan" --port "$sim_port" --addresses 1-3 --json >"$work/no-echo" 2>&1
check "a scan without an echo has no margins" python3 -c '
import json, sys
assert "margins" not in json.load(open(sys.argv[1]))
' "$work/no-echo"
stop_sim
finish
