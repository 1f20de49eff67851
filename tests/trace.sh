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

source "$(dirname "$0")/support/checks.sh"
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

check "the heading names boardscan and the time" \
  grep -qE '^boardscan [0-9.]+ trace, [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}$' "$work/trace"
check "the heading names the port and the line" \
  grep -qxF "port $sim_port: 19200 baud, 8 data bits, no parity, 1 stop bit; time-out 100 ms" "$work/trace"
check "the heading names the addresses asked" grep -qxF "addresses 1-16" "$work/trace"
check "the heading comes first" test "$(head -c 10 "$work/trace")" = "boardscan "

# Traces that could reach the bus, or that cannot be written, are refused
# before anything is sent: NAME|TRACE|REASON|COMMAND-LINE EXTRA
ln -s "$sim_port" "$work/port-link"
mkfifo "$work/unread"
refused() {
  local name=$1 trace=$2 reason=$3
  shift 3
  local before
  before=$(wc -l <"$work/requests")
  timeout 60 "${boardscan[@]}" --trace "$trace" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  check "$name: exit status 1" test $status -eq 1
  check "$name: says why" test "$(cat "$work/err")" = "boardscan: cannot write the trace '$trace': $reason"
  check "$name: nothing sent" test "$(wc -l <"$work/requests")" -eq "$before"
}
refused "the port itself" "$sim_port" "it is the port being scanned"
refused "the port by another name" "$work/port-link" "it is the port being scanned"
refused "a device" /dev/full "it is a terminal or a device; a trace goes to a file or a pipe"
refused "a pipe nobody reads" "$work/unread" "no program is reading the pipe"
refused "the JSON document's file" /dev/stdout "it is standard output, where the JSON document goes" --json
refused "the CSV table's file" /dev/stdout "it is standard output, where the CSV table goes" --csv
# The plan of --expect, read before the trace is opened, would be lost.
echo '{"nodes": [{"address": 1, "boards": []}]}' >"$work/plan.json"
cp "$work/plan.json" "$work/plan.before"
ln -s "$work/plan.json" "$work/plan-link"
refused "the plan of --expect" "$work/plan.json" "it is the plan that --expect reads" --expect "$work/plan.json"
refused "the plan by another name" "$work/plan-link" "it is the plan that --expect reads" --expect "$work/plan.json"
refused "the plan with --json" "$work/plan.json" "it is the plan that --expect reads" --expect "$work/plan.json" --json
check "the plan is unchanged" cmp -s "$work/plan.json" "$work/plan.before"
# Standard output is a standard stream a trace may take; here it is full, and
# the heading, written before the first request, finds that out.
before=$(wc -l <"$work/requests")
"${boardscan[@]}" --trace /dev/stdout >/dev/full 2>"$work/err"
check "a trace into a full standard output exits 1" test $? -eq 1
check "a trace into a full standard output says why" \
  test "$(cat "$work/err")" = "boardscan: cannot write the trace '/dev/stdout': No space left on device"
check "a trace into a full standard output sends nothing" test "$(wc -l <"$work/requests")" -eq "$before"
# --json --trace f > f: the same file by another name.
"${boardscan[@]}" --json --trace "$work/same.json" >"$work/same.json" 2>"$work/err"
check "the JSON document's file by name is refused" test $? -eq 1
check "the JSON document's file by name says why" test "$(cat "$work/err")" = \
  "boardscan: cannot write the trace '$work/same.json': it is standard output, where the JSON document goes"

# Standard error and a pipe with a reader take a trace.
"${boardscan[@]}" --trace /dev/stderr >"$work/out" 2>"$work/stderr-trace"
check "a trace on standard error exits 0" test $? -eq 0
check "a trace on standard error holds sixteen requests" test "$(grep -c ' request ' "$work/stderr-trace")" -eq 16
# The test holds the pipe open while boardscan runs, so that a reader is
# there whenever boardscan looks, however late the reader starts; it lets go
# once the reader has the pipe open, and the reader then reads to the end.
exec {hold}<>"$work/unread"
cat "$work/unread" >"$work/piped-trace" {hold}<&- &
reader=$!
"${boardscan[@]}" --trace "$work/unread" >"$work/out" 2>&1
check "a trace into a read pipe exits 0" test $? -eq 0
for _ in $(seq 600); do
  ls -l "/proc/$reader/fd" 2>/dev/null | grep -qF "$work/unread" && break
  sleep 0.05
done
exec {hold}<&-
wait $reader
check "the pipe's reader got the trace" test "$(grep -c ' request ' "$work/piped-trace")" -eq 16

# A flood of noise: each exchange keeps what its search for the answer keeps
# (64 KiB before the request, 64 KiB after), and counts the rest.
stop_sim
start_sim "$build/boardscan-sim" --preset plc --baud 0 --noise 8000000
"$build/boardscan" --port "$sim_port" --color=never --timeout 50 --trace "$work/flood" >"$work/out" 2>&1
check "a flooded run exits 0" test $? -eq 0
check "a flooded trace says what it did not show" grep -qE '^ +[0-9]+ bytes not shown$' "$work/flood"
check "a flooded trace stays bounded" test "$(stat -c %s "$work/flood")" -lt $((16 * 2 * 64 * 1024 * 4))

[ $failed -eq 0 ] || { cat "$work/trace" "$work/err"; }
finish
