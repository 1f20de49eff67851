#!/usr/bin/env bash
# A line shared with the plant's own master, which polls the very nodes a
# scan reads, at the scan's speed, with the very same bytes (Read Input
# Registers 0 to 4): it talks while the scan waits out each silent address.
# Its copies of the scan's requests are its own requests, not the port's
# echo, and its nodes' answers are its exchanges, not late answers: the
# nodes are found, no address is blamed on a late answer (text, JSON, CSV,
# trace), and the report says once that another master talks. The same on a
# port that echoes.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"

scan=("$build/boardscan" --baud 9600 --color=never)

for echo in "" --echo; do
  what=${echo:+" (port that echoes)"}
  start_sim "$build/boardscan-sim" --preset plc --baud 9600 --master-in-silence 20 $echo --log "$work/received"
  "${scan[@]}" --port "$sim_port" --trace "$work/trace" >"$work/text" 2>"$work/text.err"
  check "the scan exits 0$what" test $? -eq 0
  check "nodes 1, 2 and 5 are found$what" test "$(grep -c '^Boards found at MODBUS address: [125]$' "$work/text")" -eq 3
  check "no address is blamed on a late answer$what" bash -c "! grep -i late '$work/text'"
  check "every silent address heard the plant ask a node it polls$what" python3 - "$work/text" <<'PY'
import re, sys
silent = [l for l in open(sys.argv[1]).read().splitlines() if l.startswith("No boards at MODBUS address:")]
assert len(silent) == 13, silent
for line in silent:
    assert re.fullmatch(r"No boards at MODBUS address: \d+ no answer within 100 ms; another master is on the line "
                        r"\(heard its requests to address [125]\)", line), line
PY
  check "another master is said once$what" test "$(grep -c 'Another master' "$work/text")" -eq 1
  check "in the words --detect uses$what" grep -qxF \
    "Another master is talking on this line: its requests were heard during the scan; the scan's requests share the line" \
    "$work/text"
  check "the trace labels the plant's copies another master's, and nothing late$what" python3 - "$work/trace" "$echo" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
assert not re.search(r"late", text), text
frames = re.findall(r"^ +-?[0-9.]+ ms  (\S+(?: \S+)?) +((?:[0-9A-F]{2} ?)+)$", text, re.M)
requests = {bytes_ for role, bytes_ in frames if role == "request"}
assert len(requests) == 16, frames
copies = [role for role, bytes_ in frames if role != "request" and bytes_ in requests]
echoes = [role for role in copies if role == "echo"]
# The port's own echo of each request, where it echoes; the plant's copies are its own.
assert len(echoes) == (16 if sys.argv[2] else 0), frames
assert copies.count("other master") >= 13, frames
PY
  "${scan[@]}" --port "$sim_port" --json >"$work/json" 2>"$work/json.err"
  check "the JSON scan exits 0$what" test $? -eq 0
  check "the JSON document finds the nodes, blames none on a late answer and says another master talks$what" \
    python3 - "$work/json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
assert [n["address"] for n in doc["nodes"] if "registers" in n] == [1, 2, 5], doc["nodes"]
assert all(n.get("reason") != "late_answer" and "late" not in n.get("failure", "") for n in doc["nodes"]), doc["nodes"]
assert doc["settings"]["other_master"] is True, doc["settings"]
PY
  "${scan[@]}" --port "$sim_port" --csv >"$work/csv" 2>"$work/csv.err"
  check "the CSV scan exits 0$what" test $? -eq 0
  check "the CSV table finds the nodes and blames none on a late answer$what" python3 - "$work/csv" <<'PY'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="")))
assert [int(r["address"]) for r in rows if r["state"] == "answered"] == [1, 2, 5], rows
assert all(r["reason"] in ("", "other_traffic") for r in rows), rows
PY
  stop_sim
  check "nothing reached the bus but the scans' requests$what" python3 - "$work/received" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
assert len(lines) == 3 * 16, lines
for line in lines:
    assert re.search(r" address (\d+) function 4 first 0 count 5 -> ", line), line
PY
  rm -f "$work/received"
done
finish
