#!/usr/bin/env bash
# The simulated nodes' identification against an independent Modbus client
# (Debian's python3-pymodbus, on the system's own python): Read Device
# Identification gives the objects configured, in several answers where
# they do not fit in one; Report Server ID the server id, run indicator and
# data; a node without identification refuses both with exception 1.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
source "$(dirname "$0")/support/checks.sh"

long=$(printf 'L%.0s' {1..200})
start_sim "$build/boardscan-sim" --preset plc --ident "2=$long,$long,$long" --baud 19200 --log "$work/log"
check "pymodbus reads what the nodes say of themselves" timeout 60 /usr/bin/python3 - "$sim_port" "$long" <<'PY'
import sys
from pymodbus.client import ModbusSerialClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.other_message import ReportSlaveIdRequest

port, long = sys.argv[1], sys.argv[2]
client = ModbusSerialClient(port, baudrate=19200, timeout=2, retries=0)
assert client.connect(), "cannot open " + port

def objects(unit, start=0):
    answer = client.execute(ReadDeviceInformationRequest(read_code=1, object_id=start, unit=unit))
    assert not answer.isError(), answer
    return answer

first = objects(1)
assert first.information == {0: b"Northwind Controls", 1: b"RIO-2", 2: b"1.0"}, first.information
assert first.more_follows == 0, first.more_follows

# Objects of 200 bytes come one an answer.
got, start, answers = {}, 0, 0
while True:
    answer = objects(2, start)
    answers += 1
    got.update(answer.information)
    if answer.more_follows != 0xFF:
        break
    assert answer.next_object_id > start, answer.next_object_id
    start = answer.next_object_id
assert got == {0: long.encode(), 1: long.encode(), 2: long.encode()}, got
assert answers == 3, answers

server = client.execute(ReportSlaveIdRequest(unit=1))
assert not server.isError(), server
# Its bytes after the byte count: the server id, the run indicator, the data.
assert server.identifier == b"\x01\xffNorthwind Controls RIO-2 1.0", server.identifier

for request in (ReadDeviceInformationRequest(read_code=1, object_id=0, unit=5), ReportSlaveIdRequest(unit=5)):
    refused = client.execute(request)
    assert refused.isError() and refused.exception_code == 1, refused
client.close()
PY
check "the log names each answer" grep -q "function 43, 7 bytes -> identification from object 0: 3 objects" "$work/log"
check "the log names the refusals" test "$(grep -c 'address 5 function \(43\|17\), .* exception 1' "$work/log")" -eq 2
finish
