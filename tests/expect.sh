#!/usr/bin/env bash
# Comparing an installation with its plan: a report given back with --expect
# matches (status 0), at the line settings it was made at; the installation
# changed at three addresses differs at exactly those (status 3), in text,
# JSON and CSV; a file that is no report, or no regular file of at most
# 1 MiB, is one line and status 2 before anything is sent. And the reasons a
# script reads for silent addresses.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"
scan() { "$build/boardscan" --port "$sim_port" --timeout 20 "$@"; }

# The plc installation as it was planned: nodes 1, 2 and 5.
start_sim "$build/boardscan-sim" --preset plc --baud 0
scan --json >"$work/plan.json" 2>"$work/err"
check "the plan is written" test $? -eq 0
scan --expect "$work/plan.json" >"$work/out" 2>"$work/err"
check "the same installation matches: status 0" test $? -eq 0
check "its summary says so" test "$(tail -n 1 "$work/out")" = "Installation as expected: 3 nodes"
check "the settings taken from the plan come first" test "$(head -n 1 "$work/out")" = \
  "Line settings from the plan and --timeout: 19200 baud, 8 data bits, no parity, 1 stop bit, time-out 20 ms"
check "the scan's lines are unchanged" diff <(tail -n +2 "$work/out" | head -n -2) <(scan 2>&1)
scan --expect "$work/plan.json" --json >"$work/same.json" 2>"$work/err"
check "the same installation in JSON: status 0" test $? -eq 0
check "no differences in JSON" python3 -c '
import json, sys
assert json.load(open(sys.argv[1]))["differences"] == []' "$work/same.json"
stop_sim

# Node 1 removed, node 2 with another board, node 9 added.
start_sim "$build/boardscan-sim" --preset plc --fault 1=silent --node 2=3,2,4,5,8 --node 9=1,6,8,8,8 --baud 0
before=$(cat "$work/plan.json")
scan --expect "$work/plan.json" --color=always >"$work/out" 2>"$work/err"
check "the changed installation differs: status 3" test $? -eq 3
check "nothing on standard error" test ! -s "$work/err"
# Colours shown as [code]: the block opens with an empty line, as a found block does.
check "three lines and the summary name exactly the three addresses" \
  diff <(tail -n 5 "$work/out" | sed 's/\x1b//g') - <<'EOF_LINES'
[95m
Expected node missing at MODBUS address:[0m [33m1[0m [36mexpected input 00, output 01, found no node[0m
[95mBoards changed at MODBUS address:[0m [33m2[0m [36mexpected input 01, input 10, output 00, found input 01, input 10, output 10[0m
[95mNode not expected at MODBUS address:[0m [33m9[0m [36mexpected no node, found input 11[0m
[95mInstallation differs from the expected one at[0m [33m3 addresses[0m
EOF_LINES
scan --expect "$work/plan.json" --json >"$work/diff.json" 2>"$work/err"
check "the changed installation in JSON: status 3" test $? -eq 3
check "JSON names the three addresses" python3 - "$work/diff.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
d = doc["differences"]
assert [x["address"] for x in d] == [1, 2, 9], d
assert d[0] == {"address": 1, "expected": [{"kind": "input", "address": "00"}, {"kind": "output", "address": "01"}],
                "found": None, "reason": "no_answer"}, d[0]
assert d[1]["found"][2] == {"kind": "output", "address": "10"}, d[1]
assert d[2] == {"address": 9, "expected": None, "found": [{"kind": "input", "address": "11"}]}, d[2]
assert len(doc["nodes"]) == 16
PY
# A table has no room for them: the differences follow it on standard error.
scan --expect "$work/plan.json" --csv >"$work/diff.csv" 2>"$work/err"
check "the changed installation in CSV: status 3" test $? -eq 3
check "the CSV table is a header and a row per address" test "$(wc -l <"$work/diff.csv")" -eq 17
check "the CSV table shows the new node" grep -qxF '9,answered,,1,6,8,8,8,input 11' <(cut -d, -f3- "$work/diff.csv")
check "standard error names the settings and the three addresses" diff "$work/err" - <<'EOF_LINES'
Line settings from the plan and --timeout: 19200 baud, 8 data bits, no parity, 1 stop bit, time-out 20 ms

Expected node missing at MODBUS address: 1 expected input 00, output 01, found no node
Boards changed at MODBUS address: 2 expected input 01, input 10, output 00, found input 01, input 10, output 10
Node not expected at MODBUS address: 9 expected no node, found input 11
Installation differs from the expected one at 3 addresses
EOF_LINES

# A hand-written plan: only nodes, addresses and boards.
cat >"$work/hand.json" <<'EOF_PLAN'
{"nodes": [{"address": 2, "boards": [{"kind": "input", "address": "01"}, {"kind": "input", "address": "10"},
                                     {"kind": "output", "address": "10"}]},
           {"address": 5, "boards": [{"kind": "output", "address": "11"}]},
           {"address": 9, "boards": [{"kind": "input", "address": "11"}]}]}
EOF_PLAN
scan --expect "$work/hand.json" >"$work/out" 2>"$work/err"
check "a hand-written plan that fits: status 0" test $? -eq 0

# Files that are no report: one line, status 2, nothing sent.
stop_sim
start_sim "$build/boardscan-sim" --preset plc --baud 0 --log "$work/requests"
mkdir "$work/dir"
echo '{"nodes": [' >"$work/broken.json"
echo '{"tool": {}}' >"$work/no_nodes.json"
echo '{"nodes": [{"address": 300, "boards": []}]}' >"$work/far.json"
echo '{"nodes": [{"address": 20, "boards": []}]}' >"$work/unscanned.json"
echo '{"nodes": [{"address": 3, "boards": [{"kind": "input", "address": "2"}]}]}' >"$work/board.json"
echo '{"nodes": [{"address": 3}]}' >"$work/shape.json"
mkfifo "$work/fifo"
printf '{"nodes": []}\0{"nodes": 3}' >"$work/nul.json"
# One byte over the bound; the bound itself is read (below).
python3 -c 'import sys; sys.stdout.write("{\"nodes\": []}".ljust(1048577))' >"$work/large.json"
python3 -c 'import sys; sys.stdout.write("{\"nodes\": []}".ljust(1048576))' >"$work/largest.json"
echo '{"settings": {"baud": 1000}, "nodes": []}' >"$work/speed.json"
echo '{"settings": {"baud": 1200, "timeout_ms": 20}, "nodes": []}' >"$work/short.json"
while IFS='|' read -r name file reason; do
  for mode in text json csv; do
    options=(--expect "$file")
    [ $mode != text ] && options+=(--$mode)
    # A plan that is waited on would hang here: the time limit makes that a failure.
    timeout 60 "$build/boardscan" --port "$sim_port" --timeout 20 "${options[@]}" >"$work/out" 2>"$work/err"
    status=$?
    check "$name ($mode) exits 2" test $status -eq 2
    check "$name ($mode) writes nothing on standard output" test ! -s "$work/out"
    check "$name ($mode) is one line" test "$(cat "$work/err")" = "boardscan: --expect '$file': $reason"
  done
done <<EOF_FILES
missing|$work/missing.json|no such file
directory|$work/dir|a directory, not a report
not JSON|$work/broken.json|not JSON
no nodes|$work/no_nodes.json|no "nodes" list: not a boardscan report
address outside 1 to 247|$work/far.json|node address 300 is outside 1 to 247
address not scanned|$work/unscanned.json|node address 20 is not scanned (the scan asks 1-16)
bad board|$work/board.json|node 3: a board's "address" is "00", "01", "10" or "11"
node without boards|$work/shape.json|node 3: no "boards" list
endless device|/dev/zero|a device, not a report
pipe without a writer|$work/fifo|a pipe, not a report
the scanned port|$sim_port|a device, not a report
over 1 MiB|$work/large.json|larger than 1 MiB, too large for a report
NUL byte|$work/nul.json|not JSON
time-out too short at its speed|$work/short.json|a time-out of 20 ms: at 1200 baud a node may not begin its answer that soon; the shortest time-out there is 33 ms
EOF_FILES
check "nothing reached the bus" test ! -s "$work/requests"
# A speed outside the usual table is the port's to take or refuse: the plan
# is read and compared.
"$build/boardscan" --port "$sim_port" --expect "$work/speed.json" >"$work/out" 2>"$work/err"
check "a plan at 1000 baud is read and compared (no node expected: status 3)" test $? -eq 3
scan --expect "$work/largest.json" >"$work/out" 2>"$work/err"
check "a plan of 1 MiB is read and compared (no node expected: status 3)" test $? -eq 3
check "a plan of 1 MiB is no mistake" test "$(grep -c '^boardscan:' "$work/err")" -eq 0
stop_sim

# A report made at 9600 baud, given back alone, is compared at 9600 baud and
# says so; a line option given overrides the report's setting.
start_sim "$build/boardscan-sim" --preset plc --baud 9600
at9600=("$build/boardscan" --port "$sim_port" --expect "$work/at9600.json")
taken="9600 baud, 8 data bits, no parity, 1 stop bit, time-out 100 ms"
"$build/boardscan" --port "$sim_port" --baud 9600 --json >"$work/at9600.json" 2>"$work/err"
check "the plan at 9600 baud is written" test $? -eq 0
"${at9600[@]}" --trace "$work/trace" >"$work/out" 2>"$work/err"
check "given back alone it matches: status 0" test $? -eq 0
check "given back alone it names the settings taken" \
  test "$(head -n 1 "$work/out")" = "Line settings from the plan: $taken"
check "given back alone its summary says it matches" \
  test "$(tail -n 1 "$work/out")" = "Installation as expected: 3 nodes"
check "the trace shows the line at 9600 baud" grep -qxF \
  "port $sim_port: 9600 baud, 8 data bits, no parity, 1 stop bit; time-out 100 ms" "$work/trace"
"${at9600[@]}" --json >"$work/out" 2>"$work/err"
check "given back alone with --json: status 0" test $? -eq 0
check "with --json the settings taken are named on standard error" \
  test "$(cat "$work/err")" = "Line settings from the plan: $taken"
check "with --json the document holds them" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["settings"]["baud"] == 9600 and doc["differences"] == [], doc' "$work/out"
"${at9600[@]}" --baud 19200 --timeout 20 >"$work/out" 2>"$work/err"
check "--baud given overrides the plan's: nothing answers at 19200, status 3" test $? -eq 3
check "the settings line names the options given" test "$(head -n 1 "$work/out")" = \
  "Line settings from the plan and --baud, --timeout: 19200 baud, 8 data bits, no parity, 1 stop bit, time-out 20 ms"
stop_sim

# The reasons of silent addresses, as a script reads them.
start_sim "$build/boardscan-sim" --preset plc --fault 1=exception:2 --fault 2=crc --fault 5=short \
  --node 6=1,0,8,8,8 --fault 6=count:4 --baud 0
scan --json >"$work/reasons.json" 2>"$work/err"
check "the reasons: exception, garbled, broke_off, wrong_count, no_answer" python3 - "$work/reasons.json" <<'PY'
import json, sys
nodes = json.load(open(sys.argv[1]))["nodes"]
reasons = {n["address"]: n["reason"] for n in nodes}
assert reasons[1] == "exception" and reasons[2] == "garbled" and reasons[5] == "broke_off", reasons
assert reasons[6] == "wrong_count" and reasons[3] == "no_answer", reasons
assert nodes[0]["failure"] == "node refused the request: exception 2, illegal data address", nodes[0]
assert all("reason" in n for n in nodes if "failure" in n)
PY
scan --csv >"$work/reasons.csv" 2>"$work/err"
check "the CSV table gives the JSON document's reasons" python3 - "$work/reasons.csv" "$work/reasons.json" <<'PY'
import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
nodes = json.load(open(sys.argv[2]))["nodes"]
assert [(int(r["address"]), r["reason"]) for r in rows] == [(n["address"], n.get("reason", "")) for n in nodes], rows
PY
finish
