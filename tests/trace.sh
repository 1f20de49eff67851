#!/usr/bin/env bash
# --trace: every frame on the line, with its time and what it was taken for,
# on an echoing line where another master also talks; the screen is the same
# with and without it; a trace that cannot be written stops the run first.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim "$build/boardscan-sim" --preset plc --baud 19200 --echo --fault 2=foreign --log "$work/requests"
boardscan=("$build/boardscan-demo" "$sim_port" "Simulated installation" --port "$sim_port" --color=never)

passed=0
failed=0
check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name"; failed=$((failed + 1)); fi
}
# frame ROLE HEX: the trace has a line for this frame, at some time
frame() { grep -qE "^ +[0-9]+\.[0-9] ms  $1 +$2\$" "$work/trace"; }
count() { grep -cE "$1" "$work/trace"; }

"${boardscan[@]}" >"$work/plain" 2>&1
"${boardscan[@]}" --trace "$work/trace" >"$work/traced" 2>&1
check "traced run exits 0" test $? -eq 0
check "the screen is the same with a trace" cmp -s "$work/plain" "$work/traced"
check "sixteen requests" test "$(count ' request ')" -eq 16
check "sixteen echoes" test "$(count ' echo ')" -eq 16
check "address 1's request" frame request "01 04 00 00 00 05 30 09"
check "address 1's echo" frame echo "01 04 00 00 00 05 30 09"
check "address 1's answer" frame answer "01 04 0A 00 02 00 00 00 03 00 08 00 08 0C 19"
check "address 5's answer" frame answer "05 04 0A 00 01 00 07 00 08 00 08 00 08 C5 6C"
check "another master before address 2's answer" frame "other master" "07 03 00 00 00 01 84 6C"
check "a heading per address" test "$(count '^address ([0-9]+): ')" -eq 16
check "a silent address's heading" grep -qxF "address 3: no answer within 100 ms" "$work/trace"

requests_before=$(wc -l <"$work/requests")
"${boardscan[@]}" --trace "$work/no-such-folder/trace" >"$work/out" 2>"$work/err"
check "unwritable trace exits 1" test $? -eq 1
check "unwritable trace is named" grep -q "cannot write the trace '$work/no-such-folder/trace'" "$work/err"
check "nothing sent without a trace" test "$(wc -l <"$work/requests")" -eq "$requests_before"

[ $failed -eq 0 ] || { cat "$work/trace"; }
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
