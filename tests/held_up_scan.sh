#!/usr/bin/env bash
# A busy computer holds boardscan up at any moment: frozen (SIGSTOP) for 60
# to 300 ms before, inside and after the nodes' answers, it still reads every
# healthy node as an undisturbed scan does, at 1200, 2400, 9600 and 19200
# baud. A node that really answers late is named late at its own address in
# the JSON, not at the address where its answer was heard.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
source "$(dirname "$0")/support/checks.sh"
frozen=""
trap 'if [ -n "$frozen" ]; then kill -CONT "$frozen" 2>/dev/null; fi; stop_sim; rm -rf "$work"' EXIT

# Six answering nodes, each of them frozen at another moment of its exchange,
# and a silent address after them.
nodes=(--node 1=2,0,3,8,8 --node 2=3,2,4,1,8 --node 3=1,7,8,8,8 --node 4=4,0,2,4,6 --node 5=4,1,3,5,7
       --node 6=2,2,5,8,8)
# Where in its exchange each address is frozen, as a share of the time from
# the request's arrival at the nodes to the answer's end; and for how long.
# At 1200 baud an answer ends after the time-out: held up across it, the
# program wakes to an answer still coming.
shares=(0.3 0.55 0.5 0.62 0.58 1.1)
holds=(0.3 0.06 0.06 0.15 0.06 0.3 0.3)

# Waits until the nodes have logged `count` requests, or boardscan has ended.
requests_logged() {
  local log=$1 count=$2 pid=$3
  while [ "$(wc -l <"$log" 2>/dev/null || echo 0)" -lt "$count" ]; do
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.002
  done
}

for baud in 1200 2400 9600 19200; do
  log="$work/requests-$baud"
  start_sim "$build/boardscan-sim" --baud "$baud" "${nodes[@]}" --log "$log"
  scan=("$build/boardscan" --port "$sim_port" --baud "$baud" --addresses 1-7 --color=never)
  "${scan[@]}" >"$work/undisturbed-$baud" 2>&1
  : >"$log"
  "${scan[@]}" >"$work/held-$baud" 2>&1 &
  pid=$!
  # From the request's arrival: its 8 characters on the wire, 3.5 of 11 bits
  # of silence, then the answer's 15.
  exchange=$(awk -v b="$baud" 'BEGIN { printf "%.4f", (80 + 38.5 + 150) / b }')
  for address in 1 2 3 4 5 6 7; do
    requests_logged "$log" "$address" "$pid" || break
    index=$((address - 1))
    delay=$(awk -v e="$exchange" -v s="${shares[$((index % 6))]}" 'BEGIN { printf "%.4f", e * s }')
    sleep "$delay"
    frozen=$pid
    kill -STOP "$pid" 2>/dev/null
    sleep "${holds[$index]}"
    kill -CONT "$pid" 2>/dev/null
    frozen=""
  done
  wait "$pid"
  check "$baud baud: the undisturbed scan reads six nodes" \
    test "$(grep -c '^Boards found at MODBUS address:' "$work/undisturbed-$baud")" -eq 6
  check "$baud baud: held up, the scan shows the same" cmp -s "$work/undisturbed-$baud" "$work/held-$baud"
  if ! cmp -s "$work/undisturbed-$baud" "$work/held-$baud"; then diff "$work/undisturbed-$baud" "$work/held-$baud"; fi
  stop_sim
done

# Held up for 40 ms right after every look at the port that found nothing,
# before the clock is read again (a loaded computer gives the processor to
# others at any moment): at 1200 baud, where the look after a byte comes no
# sooner than the longest pause inside an answer, a look taken for proof of
# silence until after the program woke broke answers off.
if [ -n "${BOARDSCAN_HELD_UP_AFTER_LOOK:-}" ]; then
  start_sim "$build/boardscan-sim" --baud 1200 "${nodes[@]}"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD=$BOARDSCAN_HELD_UP_AFTER_LOOK \
    "$build/boardscan" --port "$sim_port" --baud 1200 --addresses 1-7 --color=never >"$work/held-after-look" 2>&1
  check "1200 baud: held up after every empty look, the scan shows the same" \
    cmp -s "$work/undisturbed-1200" "$work/held-after-look"
  if ! cmp -s "$work/undisturbed-1200" "$work/held-after-look"; then
    diff "$work/undisturbed-1200" "$work/held-after-look"
  fi
  stop_sim
fi

# Node 2 answers 150 ms after its request, while a later address is asked.
start_sim "$build/boardscan-sim" --node 1=2,0,3,8,8 --node 2=3,2,4,1,8 --fault 2=late:150
"$build/boardscan" --port "$sim_port" --addresses 1-5 --json >"$work/late.json" 2>"$work/late.err"
check "late node: the scan ends normally" test $? -eq 0
check "late node: late_answer at address 2 alone, the others as they were" python3 - "$work/late.json" <<'PY'
import json, sys
nodes = {node["address"]: node for node in json.load(open(sys.argv[1]))["nodes"]}
assert "registers" in nodes[1], nodes[1]
assert nodes[2]["reason"] == "late_answer", nodes[2]
assert "heard while address" in nodes[2]["failure"], nodes[2]
for address in (3, 4, 5):
    assert nodes[address]["reason"] == "no_answer", nodes[address]
heard = [a for a in (3, 4, 5) if "late answer from address 2" in nodes[a]["failure"]]
assert len(heard) == 1, nodes
PY
stop_sim
finish
