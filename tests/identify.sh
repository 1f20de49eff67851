#!/usr/bin/env bash
# Who each node is (--identify): vendor, product and revision on screen, in
# JSON and CSV, the server id where function 43 is refused, a node without
# identification still read, "more follows" followed, a node's bytes escaped;
# the exchanges it costs; and a report made with it given back with --expect
# after a node's revision changed: status 3, naming the address, the object
# and both values.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"
scan() { "$build/boardscan" --port "$sim_port" --timeout 100 --addresses 1-6 "$@"; }
# The requests the log holds, as "address function", one a line.
requests() { sed -n 's/.* address \([0-9]*\) function \([0-9]*\)[ ,].*/\1 \2/p' "$work/log"; }

# plc: nodes 1 and 2 identified, node 5 without identification.
start_sim "$build/boardscan-sim" --preset plc --baud 0 --log "$work/log"
scan --identify --color=always >"$work/out" 2>"$work/err"
check "the scan with --identify: status 0" test $? -eq 0
check "nothing on standard error" test ! -s "$work/err"
check "node 1's block ends with its objects, a name in yellow, its value in green" \
  diff <(sed 's/\x1b//g' "$work/out" | grep -A 12 'address:\[0m \[33m1\[0m$' | tail -n 3) - <<'EOF_LINES'
[33mVendorName:[0m [32mNorthwind Controls[0m
[33mProductCode:[0m [32mRIO-2[0m
[33mMajorMinorRevision:[0m [32m1.0[0m
EOF_LINES
check "node 5 is read, and has no identification" \
  diff <(sed 's/\x1b\[[0-9;]*m//g' "$work/out" | grep -A 9 'address: 5$' | tail -n 2) - <<'EOF_LINES'
Analog output board at address: 11
Identification: none (the node refuses functions 43 and 17)
EOF_LINES
# One more exchange per node whose objects fit in one answer; function 17
# where 43 is refused.
check "the exchanges: 43 after each node's registers, 17 where 43 is refused" \
  diff <(requests | grep -v ' 4$' | paste -sd,) <(echo "1 43,2 43,5 43,5 17")
check "without --identify, the lines are as before" \
  diff <(sed 's/\x1b\[[0-9;]*m//g' "$work/out" | grep -v -e '^VendorName:' -e '^ProductCode:' \
           -e '^MajorMinorRevision:' -e '^Identification:') <(scan --color=never 2>&1)

scan --identify --trace "$work/trace" >/dev/null 2>&1
check "the trace heads each exchange with what it read" \
  diff <(grep -E '^address (1|5):' "$work/trace") - <<'EOF_LINES'
address 1: registers read
address 1: device identification read
address 5: registers read
address 5: node refused the request: exception 1, illegal function
address 5: node refused the request: exception 1, illegal function
EOF_LINES

scan --identify --json >"$work/plan.json" 2>"$work/err"
check "the JSON report: status 0" test $? -eq 0
check "JSON holds the objects by name, and none for node 5" python3 - "$work/plan.json" <<'PY'
import json, sys
nodes = {n["address"]: n for n in json.load(open(sys.argv[1]))["nodes"]}
assert nodes[1]["identification"] == {"kind": "objects", "objects": {
    "VendorName": "Northwind Controls", "ProductCode": "RIO-2", "MajorMinorRevision": "1.0"}}, nodes[1]
assert nodes[2]["identification"]["objects"]["MajorMinorRevision"] == "2.3", nodes[2]
assert nodes[5]["identification"] == {"kind": "none"}, nodes[5]
assert nodes[5]["boards"] and "identification" not in nodes[3], nodes
PY
check "CSV: five more columns" diff <(scan --identify --csv 2>/dev/null | cut -d, -f3- | sed -n '1p;2p;6p;7p') - <<'EOF_LINES'
address,state,reason,register_0,register_1,register_2,register_3,register_4,boards,identification,vendor_name,product_code,revision,server_id
1,answered,,2,0,3,8,8,"input 00, output 01",objects,Northwind Controls,RIO-2,1.0,
5,answered,,1,7,8,8,8,output 11,none,,,,
6,silent,no_answer,,,,,,,,,,,
EOF_LINES
check "CSV with --identify and no node answering: the columns all the same" test "$(scan --identify --csv \
  --addresses 7,8 2>/dev/null | head -n 1)" = \
  "port,settings,address,state,reason,register_0,register_1,register_2,register_3,register_4,boards,identification,vendor_name,product_code,revision,server_id"
check "CSV without --identify is as before" test "$(scan --csv 2>/dev/null | head -n 1)" = \
  "port,settings,address,state,reason,register_0,register_1,register_2,register_3,register_4,boards"

scan --expect "$work/plan.json" >"$work/out" 2>"$work/err"
check "the same installation against its identified report: status 0" test $? -eq 0
check "its summary says so" test "$(tail -n 1 "$work/out")" = "Installation as expected: 3 nodes"
stop_sim

# Node 2's firmware changed.
: >"$work/log"
start_sim "$build/boardscan-sim" --preset plc --ident "2=Northwind Controls,RIO-4,2.4" --baud 0 --log "$work/log"
scan --expect "$work/plan.json" --color=always >"$work/out" 2>"$work/err"
check "a changed revision differs: status 3" test $? -eq 3
check "one line names the address, the object and both values" \
  diff <(tail -n 3 "$work/out" | sed 's/\x1b//g') - <<'EOF_LINES'
[95m
Identification changed at MODBUS address:[0m [33m2[0m [36mMajorMinorRevision expected '2.3', found '2.4'[0m
[95mInstallation differs from the expected one at[0m [33m1 address[0m
EOF_LINES
check "the plan's identification has the nodes identified without --identify" \
  test "$(requests | grep -c ' 43$')" -eq 3
scan --expect "$work/plan.json" --json >"$work/diff.json" 2>"$work/err"
check "in JSON: status 3" test $? -eq 3
check "JSON names the object and both values" python3 - "$work/diff.json" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))["differences"]
assert len(d) == 1 and d[0]["address"] == 2, d
assert d[0]["expected"] == d[0]["found"], d
assert d[0]["identification"] == [{"object": "MajorMinorRevision", "expected": "2.3", "found": "2.4"}], d
PY
stop_sim

# A node that refuses function 43 but reports its server id; a node whose
# objects need three answers; a node whose bytes would drive the terminal.
long_vendor=$(printf 'V%.0s' {1..200})
long_product=$(printf 'P%.0s' {1..200})
long_revision=$(printf 'R%.0s' {1..200})
: >"$work/log"
start_sim "$build/boardscan-sim" --node 3=0,8,8,8,8 --server-id '3=Pump\x01' \
  --node 4=0,8,8,8,8 --ident "4=$long_vendor,$long_product,$long_revision" \
  --node 6=0,8,8,8,8 --ident '6=Acme\x1b[2J,X\\Y,1.0' --baud 0 --log "$work/log"
scan --addresses 3,4,6 --identify --trace "$work/trace" >"$work/out" 2>"$work/err"
check "the trace names the server id read" grep -qx 'address 3: server id read' "$work/trace"
check "server id, run indicator and the rest, escaped" \
  diff <(grep -A 10 'address: 3$' "$work/out" | tail -n 3) - <<'EOF_LINES'
Server ID: 0x03
Run indicator: on
Server data: Pump\x01
EOF_LINES
check "more follows: three answers for node 4" diff <(requests | grep '^4 ' | paste -sd,) <(echo "4 4,4 43,4 43,4 43")
check "a control byte of a node is escaped" grep -qxF 'VendorName: Acme\x1B[2J' "$work/out"
check "no escape byte reaches the terminal" test "$(grep -c $'\x1b' "$work/out")" -eq 0
scan --addresses 3,4,6 --identify --json >"$work/ids.json" 2>"$work/err"
check "JSON: the server id's bytes in hexadecimal, the long objects whole" \
  python3 - "$work/ids.json" "$long_vendor" "$long_product" "$long_revision" <<'PY'
import json, sys
nodes = {n["address"]: n for n in json.load(open(sys.argv[1]))["nodes"]}
assert nodes[3]["identification"] == {"kind": "server_id", "server_id": "03FF50756D7001"}, nodes[3]
assert nodes[4]["identification"]["objects"] == {
    "VendorName": sys.argv[2], "ProductCode": sys.argv[3], "MajorMinorRevision": sys.argv[4]}, nodes[4]
assert nodes[6]["identification"]["objects"]["VendorName"] == "Acme\x1b[2J", nodes[6]
assert nodes[6]["identification"]["objects"]["ProductCode"] == "X\\Y", nodes[6]
PY
scan --addresses 3,4,6 --expect "$work/ids.json" >"$work/out" 2>"$work/err"
check "a report with a server id and control bytes matches itself" test $? -eq 0
stop_sim
finish
