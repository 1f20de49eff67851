#!/usr/bin/env bash
# boardscan as scripts and files meet it: JSON read by an independent parser,
# plain text off a terminal, colours on one, write errors and read errors
# reported, usage and mistakes on standard error.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim "$build/boardscan-sim" --preset plc --baud 0
description="Simulated installation (PLC configuration)"
demo=("$build/boardscan-demo" "$sim_port" "$description")
esc=$'\x1b'

source "$(dirname "$0")/support/checks.sh"

# JSON, parsed by python's json module and held against the preset.
"${demo[@]}" --port "$sim_port" --json >"$work/scan.json" 2>"$work/json.err"
check "json run exits 0" test $? -eq 0
check "json run says nothing on standard error" test ! -s "$work/json.err"
check "json document matches the preset" python3 - "$work/scan.json" "$sim_port" "$description" <<'PY'
import json, sys
path, device, description = sys.argv[1:]
with open(path) as f:
    doc = json.load(f)  # the whole of standard output: nothing else may be there
assert list(doc) == ["tool", "started", "port", "settings", "nodes"], doc.keys()
import datetime
started = datetime.datetime.strptime(doc["started"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
age = datetime.datetime.now(datetime.timezone.utc) - started
assert datetime.timedelta(0) <= age < datetime.timedelta(minutes=10), (doc["started"], age)
assert doc["tool"]["name"] == "boardscan" and isinstance(doc["tool"]["version"], str)
assert doc["port"] == {"device": device, "description": description}, doc["port"]
assert doc["settings"] == {"baud": 19200, "data_bits": 8, "parity": "none", "stop_bits": 1, "timeout_ms": 100,
                           "detected": False}
preset = {1: ([2, 0, 3, 8, 8], [("input", "00"), ("output", "01")]),
          2: ([3, 2, 4, 1, 8], [("input", "01"), ("input", "10"), ("output", "00")]),
          5: ([1, 7, 8, 8, 8], [("output", "11")])}
assert [n["address"] for n in doc["nodes"]] == list(range(1, 17))
for node in doc["nodes"]:
    if node["address"] in preset:
        registers, boards = preset[node["address"]]
        assert set(node) == {"address", "registers", "boards"}, node
        assert node["registers"] == registers, node
        assert [(b["kind"], b["address"]) for b in node["boards"]] == boards, node
    else:
        assert set(node) == {"address", "failure", "reason"}, node
        assert node["failure"] == "no answer within 100 ms", node
        assert node["reason"] == "no_answer", node
PY
"$build/boardscan" --port "$sim_port" --json --timeout 40 --stop-bits 2 >"$work/settings.json" 2>"$work/settings.err"
status=$?
# A pseudo-terminal may refuse two stop bits: then one line, no document.
if [ $status -eq 1 ]; then
  check "settings the port cannot take are one line" test "$(cat "$work/settings.err")" = \
    "boardscan: cannot open $sim_port: the port cannot take 19200 baud, 8 data bits, no parity, 2 stop bits"
  check "settings the port cannot take give no document" test ! -s "$work/settings.json"
  "$build/boardscan" --port "$sim_port" --json --timeout 40 >"$work/settings.json"
  stop_bits=1
else
  stop_bits=2
fi
check "json settings show what was used" python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
stop_bits = int(sys.argv[2])
assert doc["settings"] == {"baud": 19200, "data_bits": 8, "parity": "none", "stop_bits": stop_bits, "timeout_ms": 40,
                           "detected": False}, doc
assert doc["port"]["description"] is None or isinstance(doc["port"]["description"], str)
' "$work/settings.json" "$stop_bits"

# CSV: a header and one row per address asked, quoted as RFC 4180 says, read
# by python's csv module and held against the JSON document of the same bus.
"${demo[@]}" --port "$sim_port" --csv >"$work/scan.csv" 2>"$work/csv.err"
check "csv run exits 0" test $? -eq 0
check "csv run says nothing on standard error" test ! -s "$work/csv.err"
check "csv header" test "$(head -n 1 "$work/scan.csv")" = \
  "port,settings,address,state,reason,register_0,register_1,register_2,register_3,register_4,boards"
check "csv row of a node, its port and line settings first, its boards quoted" \
  grep -qxF "$sim_port,19200 8N1,1,answered,,2,0,3,8,8,\"input 00, output 01\"" "$work/scan.csv"
check "csv row of a silent address" grep -qxF "$sim_port,19200 8N1,3,silent,no_answer,,,,,," "$work/scan.csv"
check "csv rows hold what the JSON document holds" python3 - "$work/scan.csv" "$work/scan.json" <<'PY'
import csv, json, sys
with open(sys.argv[1], newline="") as f:
    rows = list(csv.DictReader(f, strict=True))
doc = json.load(open(sys.argv[2]))
assert len(rows) == 16 == len(doc["nodes"]), rows
for row, node in zip(rows, doc["nodes"]):
    assert row["port"] == doc["port"]["device"] and row["settings"] == "19200 8N1", row
    assert int(row["address"]) == node["address"], (row, node)
    if "registers" in node:
        assert row["state"] == "answered" and row["reason"] == "", row
        assert [int(row[f"register_{i}"]) for i in range(5)] == node["registers"], (row, node)
        assert row["boards"] == ", ".join(f'{b["kind"]} {b["address"]}' for b in node["boards"]), (row, node)
    else:
        assert row["state"] == "silent" and row["reason"] == node["reason"], (row, node)
        assert all(row[f"register_{i}"] == "" for i in range(5)) and row["boards"] == "", row
PY

# A document is written when the scan is done: until then standard error
# shows how far it has got when it is a terminal (and nothing when it is not:
# the runs above).
for format in json csv; do
  script -qec "$build/boardscan --port $sim_port --$format --timeout 20 >$work/progress.$format" /dev/null \
    >"$work/progress.txt" </dev/null
  check "--$format on a terminal shows the scan's progress on standard error" \
    grep -q "Scanning: 16 of 16 addresses asked, 3 nodes answered" "$work/progress.txt"
  check "--$format on a terminal erases the progress line" grep -q $'\r\x1b\\[K' "$work/progress.txt"
  check "--$format on a terminal still writes the whole document" test "$(grep -c "" "$work/progress.$format")" -gt 16
done

# Off a terminal: the same text, without escape codes; --color=always keeps them.
printf '\n' | "${demo[@]}" >"$work/plain.txt"
printf '\n' | "${demo[@]}" --color=always >"$work/coloured.txt"
printf '\n' | NO_COLOR=1 "${demo[@]}" --color=always >"$work/forced.txt"
check "a file gets no escape byte" bash -c "! grep -q '$esc' '$work/plain.txt'"
check "a file gets the whole scan" grep -qx "Analog output board at address: 11" "$work/plain.txt"
check "--color=always keeps the codes in a file" grep -q "$esc" "$work/coloured.txt"
check "--color=always overrides NO_COLOR" grep -q "$esc" "$work/forced.txt"
check "plain text is the coloured text minus its codes" \
  cmp -s "$work/plain.txt" <(sed 's/\x1b\[[0-9;]*m//g' "$work/coloured.txt")

# On a terminal (a pseudo-terminal made by script): colours, unless NO_COLOR says no.
script -qec "$build/boardscan --port $sim_port --timeout 20" /dev/null >"$work/terminal.txt" </dev/null
script -qec "NO_COLOR=1 $build/boardscan --port $sim_port --timeout 20" /dev/null >"$work/no_color.txt" </dev/null
check "a terminal gets colours" grep -q "$esc" "$work/terminal.txt"
check "NO_COLOR on a terminal gives plain text" bash -c "! grep -q '$esc' '$work/no_color.txt'"
check "NO_COLOR keeps the words" grep -q "Boards found at MODBUS address: 5" "$work/no_color.txt"

# Output that cannot be written fails, with one line saying so.
for mode in text json csv; do
  options=(--port "$sim_port" --timeout 20)
  [ $mode != text ] && options+=(--$mode)
  "$build/boardscan" "${options[@]}" >/dev/full 2>"$work/full.err"
  status=$?
  check "$mode into a full disk exits non-zero" test $status -ne 0
  check "$mode into a full disk says why in one line" \
    test "$(cat "$work/full.err")" = "boardscan: cannot write to standard output: no space left on device"
done

# Mistakes and usage on standard error, nothing on standard output.
"$build/boardscan" -V >"$work/v.out" 2>"$work/v.err"
check "-V exits 2" test $? -eq 2
check "-V writes nothing on standard output" test ! -s "$work/v.out"
check "-V names the option on standard error" grep -q "^boardscan: unknown option '-V'$" "$work/v.err"

# A read error on standard input is named as such.
"${demo[@]}" </ >"$work/dir.txt"
check "standard input that is a directory is named" \
  grep -qx "Timeout error! cannot read standard input: is a directory" "$work/dir.txt"

finish
