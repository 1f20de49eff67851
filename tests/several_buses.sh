#!/usr/bin/env bash
# Several --port at once: four simulated buses scanned in one run. Each
# bus's block, in the order the ports were given, is what a scan of that
# port alone shows; --json is an array of the single-port documents; --csv
# one table with a port column; the exit status is the worst of the buses';
# a port that cannot be opened fails its own block only.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/support/checks.sh"
sims=()
trap 'for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT

# Four installations, each on its own pseudo-terminal.
ports=()
start_bus() {
  local output
  exec {output}< <(exec "$build/boardscan-sim" "$@")
  sims+=($!)
  local port
  read -r port <&"$output"
  ports+=("$port")
}
start_bus --preset plc
start_bus --preset dcs
start_bus --node 7=1,0,8,8,8 --node 3=2,2,5,8,8 --fault 3=crc
start_bus --node 16=4,1,3,5,7
order=("${ports[3]}" "${ports[0]}" "${ports[2]}" "${ports[1]}")  # not the order they were started in
options=()
for port in "${order[@]}"; do options+=(--port "$port"); done

# Each port alone, as the blocks are to be.
for i in 0 1 2 3; do
  "$build/boardscan" --port "${order[$i]}" --color=never >"$work/alone-$i.txt" 2>"$work/alone-$i.err"
  "$build/boardscan" --port "${order[$i]}" --json >"$work/alone-$i.json" 2>/dev/null
done

"$build/boardscan" "${options[@]}" --color=never >"$work/all.txt" 2>"$work/all.err"
check "four buses exit 0" test $? -eq 0
: >"$work/expected.txt"
for i in 0 1 2 3; do
  echo "Bus on ${order[$i]}" >>"$work/expected.txt"
  cat "$work/alone-$i.txt" >>"$work/expected.txt"
done
check "each bus's block is whole, under its port, in the order given" cmp -s "$work/all.txt" "$work/expected.txt"
check "four healthy buses say nothing on standard error" test ! -s "$work/all.err"

"$build/boardscan" "${options[@]}" --json >"$work/all.json" 2>"$work/all-json.err"
check "four buses in JSON exit 0" test $? -eq 0
check "JSON is an array of the four single-port documents in order" python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
documents = json.load(open(f"{work}/all.json"))
assert isinstance(documents, list) and len(documents) == 4, documents
for i, document in enumerate(documents):
    alone = json.load(open(f"{work}/alone-{i}.json"))
    # Each bus's own time of its scan.
    assert document.pop("started") and alone.pop("started"), (document, alone)
    assert document == alone, (i, document, alone)
PY

"$build/boardscan" "${options[@]}" --csv >"$work/all.csv" 2>/dev/null
check "four buses in CSV exit 0" test $? -eq 0
check "CSV is one table with the port first, the buses in order" python3 - "$work/all.csv" "${order[@]}" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
order = sys.argv[2:]
assert rows[0][:4] == ["port", "settings", "address", "state"], rows[0]
assert [row[0] for row in rows[1:]] == [port for port in order for _ in range(16)], rows
assert all(row[1] == "19200 8N1" for row in rows[1:]), rows
assert [row[2] for row in rows[1:]] == [str(a) for _ in order for a in range(1, 17)], rows
PY

# A port that cannot be opened: its own block fails, the others are scanned;
# the run's status is the worst, 1.
missing=$work/ttyUSB9
"$build/boardscan" --port "${order[0]}" --port "$missing" --port "${order[1]}" --color=never \
  >"$work/mixed.txt" 2>"$work/mixed.err"
check "a bus that cannot be opened makes the status 1" test $? -eq 1
{
  echo "Bus on ${order[0]}"
  cat "$work/alone-0.txt"
  echo "Bus on $missing"
  echo "Not scanned: cannot open $missing: no such device"
  echo "Bus on ${order[1]}"
  cat "$work/alone-1.txt"
} >"$work/expected.txt"
check "the other buses' blocks are whole, the reason under the heading of the port that cannot be opened" \
  cmp -s "$work/mixed.txt" "$work/expected.txt"
check "the port that cannot be opened is said once, under its heading" test ! -s "$work/mixed.err"
"$build/boardscan" --port "${order[0]}" --port "$missing" --json >"$work/mixed.json" 2>"$work/mixed-json.err"
check "a bus that cannot be opened makes the JSON status 1" test $? -eq 1
check "with --json the reason is under the port's heading on standard error" test "$(cat "$work/mixed-json.err")" = \
  "Bus on $missing"$'\n'"Not scanned: cannot open $missing: no such device"
check "a port that cannot be opened is null in its place" python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
documents = json.load(open(f"{work}/mixed.json"))
alone = json.load(open(f"{work}/alone-0.json"))
assert documents[0].pop("started") and alone.pop("started"), documents
assert documents == [alone, None], documents
PY

# One port twice (here through a link) is a mistake on the command line:
# nothing is sent.
ln -s "${order[0]}" "$work/link"
"$build/boardscan" --port "${order[0]}" --port "$work/link" >"$work/out" 2>"$work/err"
check "the same port twice is a mistake" test $? -eq 2
check "the same port twice says so" test "$(head -n 1 "$work/err")" = \
  "boardscan: --port '${order[0]}' and --port '$work/link' are the same port: give each port once"
check "the same port twice prints nothing on standard output" test ! -s "$work/out"

# --expect compares one installation.
echo '{"nodes": []}' >"$work/plan.json"
"$build/boardscan" --port "${order[0]}" --port "${order[1]}" --expect "$work/plan.json" >"$work/out" 2>"$work/err"
check "--expect with two ports is a mistake" test $? -eq 2
check "--expect with two ports says why" test "$(head -n 1 "$work/err")" = \
  "boardscan: --expect compares one installation: give one --port with it"
check "--expect with two ports prints nothing on standard output" test ! -s "$work/out"

# A bus that is done is shown while a slower one still scans: the first
# bus's node answers at once, the second bus has nobody at the address and
# a minute to wait for it.
"$build/boardscan" --port "${ports[0]}" --port "${ports[3]}" --addresses 1 --timeout 60000 --color=never \
  >"$work/early.txt" 2>"$work/early.err" &
scan_pid=$!
for _ in $(seq 300); do
  grep -q "Boards found at MODBUS address: 1" "$work/early.txt" && break
  sleep 0.1
done
check "the first bus is shown while the second still waits" grep -qx "Bus on ${ports[0]}" "$work/early.txt"
check "the second bus is not shown before it is done" sh -c "! grep -q 'Bus on ${ports[3]}' '$work/early.txt'"
check "the program still scans the second bus" kill -0 "$scan_pid"
kill -TERM "$scan_pid" 2>/dev/null
wait "$scan_pid" 2>/dev/null

finish
