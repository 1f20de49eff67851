#!/usr/bin/env bash
# --addresses LIST: the scan asks exactly the listed addresses, ascending and
# each once, in text, JSON, the trace and the comparison with a plan; a list
# that is no list is a mistake (status 2) before anything is sent.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"
# Nodes at 2 and 33: 33 is beyond the default scan.
start_sim "$build/boardscan-sim" --node 2=1,0,8,8,8 --node 33=1,7,8,8,8 --baud 0 --log "$work/requests"
scan() { "$build/boardscan" --port "$sim_port" --color=never "$@"; }
# The addresses the simulator was asked since line $1 of its log, in order.
asked_since() { tail -n +"$(($1 + 1))" "$work/requests" | sed -E 's/.* address ([0-9]+) .*/\1/' | paste -sd, -; }
requests() { if [ -f "$work/requests" ]; then wc -l <"$work/requests"; else echo 0; fi; }

# Lists that are no list: one line and the usage, status 2, nothing sent;
# also without --port, before the greeting and the prompt.
while IFS='|' read -r list reason; do
  scan --addresses "$list" >"$work/out" 2>"$work/err"
  check "$list exits 2" test $? -eq 2
  check "$list is named" test "$(head -n 1 "$work/err")" = "boardscan: --addresses '$list': $reason"
  check "$list prints the usage" grep -q '^usage: boardscan' "$work/err"
  check "$list writes nothing on standard output" test ! -s "$work/out"
done <<'EOF_LISTS'
0-16|address 0 is the broadcast address, never asked; addresses are 1 to 247
1-248|address 248 is outside 1 to 247
16-1|the range 16-1 runs backwards (write 1-16)
abc|'abc' is neither an address (N) nor a range (A-B)
EOF_LISTS
printf '\n' | "$build/boardscan-demo" "$sim_port" "Simulated installation" --addresses 0-16 >"$work/out" 2>"$work/err"
check "without --port too: status 2" test $? -eq 2
check "without --port: no greeting, no list" bash -c "! grep -q 'Welcome\|Available devices' '$work/out' '$work/err'"
check "nothing reached the bus" test "$(requests)" -eq 0

# Text: any order, overlaps, one line per address asked, ascending.
scan --addresses 33,10-12,1,2-3,11 >"$work/out" 2>"$work/err"
check "a list exits 0" test $? -eq 0
check "nothing on standard error" test ! -s "$work/err"
check "the lines of exactly the listed addresses" diff <(grep -E '^(Boards found|No boards) at MODBUS address: ' "$work/out") - <<'EOF_TEXT'
No boards at MODBUS address: 1 no answer within 100 ms
Boards found at MODBUS address: 2
No boards at MODBUS address: 3 no answer within 100 ms
No boards at MODBUS address: 10 no answer within 100 ms
No boards at MODBUS address: 11 no answer within 100 ms
No boards at MODBUS address: 12 no answer within 100 ms
Boards found at MODBUS address: 33
EOF_TEXT
check "node 33's board" test "$(tail -n 1 "$work/out")" = "Analog output board at address: 11"
check "the bus was asked each listed address once, ascending" test "$(asked_since 0)" = "1,2,3,10,11,12,33"

# JSON: 1-40 holds forty addresses in order and finds node 33.
before=$(requests)
scan --addresses 1-40 --json >"$work/scan.json" 2>"$work/err"
check "1-40 in JSON exits 0" test $? -eq 0
check "1-40: forty addresses in order, nodes 2 and 33 found" python3 - "$work/scan.json" <<'PY'
import json, sys
nodes = json.load(open(sys.argv[1]))["nodes"]
assert [n["address"] for n in nodes] == list(range(1, 41)), [n["address"] for n in nodes]
assert [n["address"] for n in nodes if "registers" in n] == [2, 33], nodes
assert nodes[32]["registers"] == [1, 7, 8, 8, 8] and nodes[32]["boards"] == [{"kind": "output", "address": "11"}]
assert all(n["reason"] == "no_answer" for n in nodes if "failure" in n)
PY
check "1-40: forty requests" test "$(asked_since "$before")" = "$(seq -s, 1 40)"

# The trace names the list and holds only its addresses.
scan --addresses 5,2 --trace "$work/trace" >/dev/null 2>"$work/err"
check "a traced list exits 0" test $? -eq 0
check "the trace's heading names the list" grep -qx "addresses 2,5" "$work/trace"
check "the trace's addresses are the listed ones" \
  test "$(grep -oE '^address [0-9]+' "$work/trace" | paste -sd, -)" = "address 2,address 5"

# --expect: a plan node is checked against the list asked.
echo '{"nodes": [{"address": 2, "boards": [{"kind": "input", "address": "00"}]},
                 {"address": 33, "boards": [{"kind": "output", "address": "11"}]}]}' >"$work/plan.json"
scan --addresses 2,33 --expect "$work/plan.json" >"$work/out" 2>"$work/err"
check "a plan within the list matches: status 0" test $? -eq 0
check "its summary" test "$(tail -n 1 "$work/out")" = "Installation as expected: 2 nodes"
before=$(requests)
while IFS='|' read -r list shown; do
  options=()
  [ -n "$list" ] && options=(--addresses "$list")
  scan "${options[@]}" --expect "$work/plan.json" >"$work/out" 2>"$work/err"
  check "plan node outside ${list:-the default}: status 2" test $? -eq 2
  check "plan node outside ${list:-the default}: named with the list" test "$(cat "$work/err")" = \
    "boardscan: --expect '$work/plan.json': node address 33 is not scanned (the scan asks $shown)"
done <<'EOF_PLANS'
|1-16
1-32,34|1-32,34
2,40|2,40
EOF_PLANS
check "a refused plan sends nothing" test "$(requests)" -eq "$before"
finish
