#!/usr/bin/env bash
# The register map of a node (--map) on the simulated installation: the
# blocks of each function with their exact edges, a function the node lacks,
# a silent node unknown and never absent, the text, the JSON and the CSV,
# exit statuses, only reading functions on the bus, the trace, the estimate
# and the progress on a terminal, Ctrl+C giving the map so far, and the
# mistakes of its options.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"
map() { "$build/boardscan" --port "$sim_port" --color=never "$@"; }
# The function codes the log holds, each once.
functions() { sed -n 's/.* address [0-9]* function \([0-9]*\)[ ,].*/\1/p' "$work/log" | sort -un | paste -sd,; }

# Node 5: holding registers in two blocks and one lone register (shorter
# than the step: not promised), input registers at the range's end, coils
# at its start; no discrete inputs. Node 6 is not there.
start_sim "$build/boardscan-sim" --baud 0 --log "$work/log" \
  --map 5=3:0-99,3:200-200,3:300-419,4:490-499,1:0-15
map --map 5,6 --map-range 0-499 >"$work/out" 2>"$work/err"
check "the text map: status 0" test $? -eq 0
check "nothing on standard error off a terminal" test ! -s "$work/err"
check "the text map of both nodes" diff <(sed -E 's/, [0-9]+ reads$/, N reads/' "$work/out") - <<'EOF_LINES'
Address 5: register map of 0–499, N reads
  coils: 0–15 (16)
  discrete inputs: not implemented (exception 1, illegal function)
  holding registers: 0–99 (100), 300–419 (120)
  input registers: 490–499 (10)
Address 6: register map of 0–499, N reads
  coils: none found
    unknown 0–499 (500): no answer within 100 ms
  discrete inputs: none found
    unknown 0–499 (500): no answer within 100 ms
  holding registers: none found
    unknown 0–499 (500): no answer within 100 ms
  input registers: none found
    unknown 0–499 (500): no answer within 100 ms
Blocks shorter than 8 addresses may be missed: --map-step 1 finds every address.
EOF_LINES
check "only reading functions were sent" test "$(functions)" = "1,2,3,4"
check "a probe every 8 addresses: fewer than 500/8 reads per function and node" \
  test "$(grep -c ' address 5 ' "$work/log")" -lt 250

map --map 5 --map-range 190-209 --map-step 1 >"$work/out" 2>&1
check "--map-step 1 finds the lone register" grep -qxF "  holding registers: 200–200 (1)" "$work/out"

map --map 5,6 --map-range 0-499 --json >"$work/json" 2>"$work/err"
check "the JSON map: status 0" test $? -eq 0
check "the JSON map holds each function's blocks, the function absent and the unknown ranges" \
  python3 - "$work/json" <<'PY'
import json, sys
document = json.load(open(sys.argv[1]))
assert document["map_settings"] == {"first": 0, "last": 499, "step": 8}, document["map_settings"]
assert document["interrupted"] is False
five, six = document["nodes"]
assert five["address"] == 5 and five["complete"] and not five["mirrored"], five
assert five["map"] == {"coils": [[0, 15]], "discrete_inputs": [], "holding_registers": [[0, 99], [300, 419]],
                       "input_registers": [[490, 499]], "absent": ["discrete_inputs"], "unknown": []}, five["map"]
assert six["requests"] == 8, six
assert [u["function"] for u in six["map"]["unknown"]] == ["coils", "discrete_inputs", "holding_registers",
                                                           "input_registers"], six
assert all((u["first"], u["last"], u["reason"]) == (0, 499, "no_answer") for u in six["map"]["unknown"]), six
PY

check "the CSV map: a row per block, function refused and unknown range" \
  diff <(map --map 5,6 --map-range 0-499 --csv 2>/dev/null | sed "s|^$sim_port,|PORT,|" | head -n 7) - <<'EOF_LINES'
port,address,function,first,last,count,state,reason
PORT,5,coils,0,15,16,block,
PORT,5,discrete inputs,,,,absent,exception 1
PORT,5,holding registers,0,99,100,block,
PORT,5,holding registers,300,419,120,block,
PORT,5,input registers,490,499,10,block,
PORT,6,coils,0,499,500,unknown,no_answer: no answer within 100 ms
EOF_LINES

map --map 5 --map-range 0-120 --trace "$work/trace" >/dev/null 2>&1
check "the trace heads each read with what it read" grep -qxF "address 5: registers read" "$work/trace"
check "the trace holds the refused reads" \
  grep -qxF "address 5: node refused the request: exception 2, illegal data address" "$work/trace"
map --map 5 --map-range 0-120 --capture "$work/capture" >"$work/out" 2>&1
reads=$(sed -nE 's/^Address 5: .*, ([0-9]+) reads$/\1/p' "$work/out")
check "the capture holds each read's request and answer" python3 - "$work/capture" "$reads" <<'PY'
import struct, sys
data, at, packets = open(sys.argv[1], "rb").read(), 0, 0
while at + 8 <= len(data):
    kind, length = struct.unpack_from("<II", data, at)
    packets += kind == 6
    at += length
assert packets == 2 * int(sys.argv[2]), (packets, sys.argv[2])
PY
stop_sim

# On a terminal: the estimate before the first read, the progress, and
# Ctrl+C once the progress shows reads done: the map so far.
start_sim "$build/boardscan-sim" --baud 0 --map 5=3:0-99
on_terminal "$work/terminal" "$build/boardscan" --port "$sim_port" --map 5 --map-range 0-65535 --map-step 1 --color=never
progress=$(shown_on 'Mapping address 5: holding registers at [0-9]+, [0-9]+ of about [0-9]+ reads' "$work/terminal")
check "the estimate comes before the first read" \
  grep -qaE '^boardscan: mapping address 5 over 0-65535: about 262148 reads, about [0-9]+ (s|min) at 19200 baud; Ctrl\+C gives the map so far' \
  "$work/terminal"
check "the progress counts the reads of the estimate" test -n "$progress"
interrupt_under "$script_pid"
# The progress line is erased on the line the map begins.
sed 's/.*\x1b\[K//; s/\r$//' "$work/terminal" >"$work/lines"
check "Ctrl+C gives the map so far" \
  grep -qaE '^Address 5: register map of 0–65535, [0-9]+ reads, ended by an interrupt \(Ctrl\+C\): the map so far' \
  "$work/lines"
check "the map so far: the block found so far, where the search stopped, the functions not searched" \
  diff <(grep -aA4 '^Address 5:' "$work/lines" | tail -n 4 | sed -E 's/[0-9]+ \(([0-9]+)\)/N (N)/g; s/to [0-9]+ when/to N when/') - <<'EOF_LINES'
  coils: not implemented (exception 1, illegal function)
  discrete inputs: not implemented (exception 1, illegal function)
  holding registers: 0–N (N) (searched to N when the search ended)
  input registers: not searched
EOF_LINES
stop_sim

# Mistakes of the options: status 2, one line naming them.
mistake() {
  local expected=$1
  shift
  "$build/boardscan" "$@" >/dev/null 2>"$work/err"
  [ $? -eq 2 ] && [ "$(head -n 1 "$work/err")" = "boardscan: $expected" ]
}
check "--map takes addresses as --addresses does" mistake "--map '0': address 0 is the broadcast address, never asked; addresses are 1 to 247" \
  --port /dev/null --map 0
check "--map-range within 0-65535" \
  mistake "--map-range last '65536': not a whole number from 0 to 65535" --port /dev/null --map 1 --map-range 0-65536
check "--map-range's first before its last" \
  mistake "--map-range '9-1': the first address is after the last" --port /dev/null --map 1 --map-range 9-1
check "--map-step 1 to 125" mistake "--map-step '0': not a whole number from 1 to 125" --port /dev/null --map 1 --map-step 0
check "--map-step without --map" mistake "--map-step belongs to --map: give --map ADDRESS with it" --map-step 4
check "--map takes no --addresses" \
  mistake "--map reads the map of the addresses it names: it takes no --addresses" --map 1 --addresses 2
check "--map and --listen" mistake "--listen and --map each choose what boardscan does: give one of them" --listen --map 1
finish
