#!/usr/bin/env bash
# Buses on the network, reached through real device servers and a real
# gateway started here on 127.0.0.1: ser2net in front of the simulated
# installation (an RFC 2217 accepter and a raw one), a Modbus TCP gateway
# made of pymodbus's parts behind ser2net's raw port, and peers that
# misbehave. A scan through them reads what it reads on the pseudo-terminal;
# a connection that cannot be made, is dropped or carries junk is a bounded
# wait and a failure naming the host.
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
source "$source_dir/../tools/sim/sim-session.sh"
source "$source_dir/support/checks.sh"
pids=()
ser2net_pid=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "$ser2net_pid" ] && kill "$ser2net_pid" 2>/dev/null
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT
python=/usr/bin/python3  # Debian's, which has pymodbus

free_port() { "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Waits until something accepts connections at the port: 30 s at most.
wait_for_listener() {
  "$python" - "$1" <<'EOF_PY'
import socket, sys, time
end = time.monotonic() + 30
while time.monotonic() < end:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
EOF_PY
}
# start_peer MODE [LOG]: a misbehaving peer (support/network_peer.py); sets peer_port.
start_peer() {
  exec {peer_output}< <(exec "$python" "$source_dir/support/network_peer.py" "$@")
  pids+=($!)
  read -r peer_port <&"$peer_output"
}
scan() { timeout 120 "$build/boardscan" --color=never "$@"; }
# ser2net_waits listen|done: waits until ser2net listens at both its ports,
# or until it is done with every connection to them and has let go of the
# simulator's pseudo-terminal. It opens the device for each connection (also
# one closed before it was accepted) and closes it a little after its client
# has gone; a scan of the device meanwhile, directly or through its other
# accepter, would share the line with it. The connections are looked up in
# /proc/net/tcp, without connecting. 30 s at most.
ser2net_waits() {
  "$python" - "$1" "$ser2net_pid" "$sim_port" "$raw_port" "$rfc2217_port" <<'EOF_PY'
import os, sys, time
what, pid, device, ports = sys.argv[1], sys.argv[2], sys.argv[3], {int(p) for p in sys.argv[4:]}
def sockets(states):
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return [r for r in rows if int(r[1].split(":")[1], 16) in ports and r[3] in states]
def holds_device():
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == device for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return os.path.exists(f"/proc/{pid}")
end = time.monotonic() + 30
while time.monotonic() < end:
    if what == "listen" and len(sockets({"0A"})) == len(ports):
        sys.exit(0)
    # Accepted or waiting to be, or closed by the client only.
    if what == "done" and not sockets({"01", "03", "08"}) and not holds_device():
        sys.exit(0)
    time.sleep(0.01)
sys.exit(1)
EOF_PY
}

# --- ser2net in front of the simulated installation at 9600 baud ----------
start_sim "$build/boardscan-sim" --preset plc --baud 9600 --log "$work/requests"
raw_port=$(free_port)
rfc2217_port=$(free_port)
cat >"$work/ser2net.yaml" <<EOF_CONFIG
connection: &raw
  accepter: tcp,127.0.0.1,$raw_port
  connector: serialdev,$sim_port,9600n81,local
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc2217_port
  connector: serialdev,$sim_port,19200n81,local
EOF_CONFIG
/usr/sbin/ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
ser2net_pid=$!
check "ser2net listens at its two ports" ser2net_waits listen

"$build/boardscan" --port "$sim_port" --baud 9600 --color=never >"$work/on_pty" 2>&1
: >"$work/requests"

# RFC 2217: --detect sets the line on the server, which the simulator sees.
scan --port "rfc2217://127.0.0.1:$rfc2217_port" --detect --json >"$work/json" 2>"$work/err"
check "rfc2217 --detect exits 0" test $? -eq 0
check "rfc2217 --detect finds 9600 baud and the nodes" "$python" -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["port"]["device"].startswith("rfc2217://127.0.0.1:"), doc["port"]
assert doc["settings"]["baud"] == 9600 and doc["settings"]["detected"], doc["settings"]
assert [n["address"] for n in doc["nodes"] if "registers" in n] == [1, 2, 5], doc["nodes"]
assert all(n["reason"] == "no_answer" for n in doc["nodes"] if "registers" not in n), doc["nodes"]
' "$work/json"
check "rfc2217 --detect names the settings found" \
  test "$(cat "$work/err")" = "Nodes answer at 9600 baud, 8 data bits, no parity, 1 stop bit"
check "the simulator saw the settings tried first" \
  grep -q 'not answered: the port is set to 19200 8N1, the nodes talk 9600 8N1$' "$work/requests"
check "and those found" grep -q 'address 5 function 4 first 0 count 5 -> registers 1,7,8,8,8$' "$work/requests"
: >"$work/requests"
scan --port "rfc2217://127.0.0.1:$rfc2217_port" --baud 9600 --stop-bits 2 --addresses 1 >/dev/null 2>&1
check "the simulator sees the stop bits asked for" \
  grep -q 'not answered: the port is set to 9600 8N2, the nodes talk 9600 8N1$' "$work/requests"

# Raw TCP: the server's line is set on it; --baud times the line.
check "ser2net is done with the RFC 2217 connections and the line" ser2net_waits done
scan --port "tcp://127.0.0.1:$raw_port" --baud 9600 >"$work/raw" 2>&1
check "tcp:// with --baud 9600 exits 0" test $? -eq 0
check "tcp:// reads what the pseudo-terminal reads" cmp -s "$work/raw" "$work/on_pty"

# --trace works through a device server: the link is the RTU link.
scan --port "tcp://127.0.0.1:$raw_port" --baud 9600 --addresses 1 --trace "$work/trace" >/dev/null 2>&1
check "a trace through a device server shows the answer" grep -qE '^ +[0-9.]+ ms  answer +01 04 0A 00 02' "$work/trace"

# --map through a device server: node 2's input registers 0 to 4; the
# functions it lacks refused.
scan --port "tcp://127.0.0.1:$raw_port" --baud 9600 --map 2 --map-range 0-9 --map-step 1 >"$work/map" 2>&1
check "--map through tcp:// exits 0" test $? -eq 0
check "--map through tcp:// finds input registers 0-4 and the functions refused" \
  diff <(sed -E 's/, [0-9]+ reads$/, N reads/' "$work/map") - <<'EOF_LINES'
Address 2: register map of 0–9, N reads
  coils: not implemented (exception 1, illegal function)
  discrete inputs: not implemented (exception 1, illegal function)
  holding registers: not implemented (exception 1, illegal function)
  input registers: 0–4 (5)
EOF_LINES

# --- a Modbus TCP gateway (pymodbus) behind ser2net's raw port -------------
gateway_port=$(free_port)
"$python" "$source_dir/support/modbus_tcp_gateway.py" "$gateway_port" "$raw_port" >"$work/gateway.log" 2>&1 &
pids+=($!)
check "the gateway takes connections" wait_for_listener "$gateway_port"
check "the gateway answers an independent client" \
  test "$(timeout 20 mbpoll -m tcp -p "$gateway_port" -a 2 -r 1 -c 5 -t 3 -1 127.0.0.1 |
    sed -n 's/^\[[0-9]*\]:[[:space:]]*//p' | paste -sd, -)" = "3,2,4,1,8"
# The gateway waits a second for a silent node before its exception 11.
scan --port "modbus-tcp://127.0.0.1:$gateway_port" --addresses 1-6 --timeout 5000 --json >"$work/json" 2>"$work/err"
check "modbus-tcp exits 0" test $? -eq 0
check "modbus-tcp reads the nodes; the gateway's exception 11 is no_answer naming it" "$python" -c '
import json, sys
doc = json.load(open(sys.argv[1]))
nodes = {n["address"]: n for n in doc["nodes"]}
assert [a for a, n in nodes.items() if "registers" in n] == [1, 2, 5], nodes
assert nodes[2]["registers"] == [3, 2, 4, 1, 8], nodes[2]
for address in (3, 4, 6):
    assert nodes[address]["reason"] == "no_answer", nodes[address]
    assert nodes[address]["failure"] == "no answer: the gateway 127.0.0.1:%s heard no answer from the node (gateway exception 11)" % sys.argv[2], nodes[address]
' "$work/json" "$gateway_port"
scan --port "modbus-tcp://127.0.0.1:$gateway_port" --map 2,3 --map-range 0-9 --map-step 1 --timeout 5000 --json \
  >"$work/json" 2>"$work/err"
check "--map through modbus-tcp exits 0" test $? -eq 0
# (The gateway answers the node's exception 1 as its own exception 2.)
check "--map through modbus-tcp: node 2's map; node 3, silent behind the gateway, unknown" "$python" -c '
import json, sys
two, three = json.load(open(sys.argv[1]))["nodes"]
assert two["map"]["input_registers"] == [[0, 4]] and two["map"]["unknown"] == [], two
assert two["map"]["coils"] == two["map"]["discrete_inputs"] == two["map"]["holding_registers"] == [], two
assert all(u["reason"] == "no_answer" and "gateway exception 11" in u["text"] for u in three["map"]["unknown"]), three
assert len(three["map"]["unknown"]) == 4 and three["requests"] == 8, three
' "$work/json"

kill "$ser2net_pid" 2>/dev/null
wait "$ser2net_pid" 2>/dev/null
ser2net_pid=""
stop_sim

# --- an RFC 2217 server that records what it was told -----------------------
start_peer rfc2217 "$work/commands"
scan --port "rfc2217://127.0.0.1:$peer_port" --baud 9600 --parity even --stop-bits 2 --addresses 1 --timeout 20 \
  >/dev/null 2>&1
check "the settings found are asked for, the ones given set, the ones found put back" \
  test "$(paste -sd, "$work/commands")" = \
  "baud 0,data_bits 0,parity 0,stop_bits 0,baud 9600,data_bits 8,parity 3,stop_bits 2,baud 19200,data_bits 8,parity 1,stop_bits 1"

# A signal that ends the scan has the settings found put back as well: the
# scan is ended by SIGTERM once the server has been told the new settings.
lines_reach() {  # FILE N: waits until FILE has N lines, 30 s at most
  local tries=0
  until [ "$(wc -l <"$1")" -ge "$2" ]; do
    tries=$((tries + 1))
    [ $tries -gt 600 ] && return 1
    sleep 0.05
  done
}
start_peer rfc2217 "$work/killed"
"$build/boardscan" --port "rfc2217://127.0.0.1:$peer_port" --baud 9600 --parity even --addresses 1-247 \
  --timeout 1000 >/dev/null 2>&1 &
scan_pid=$!
check "the scan to be ended has set the line" lines_reach "$work/killed" 8
kill -TERM "$scan_pid"
wait "$scan_pid"
check "SIGTERM ends the scan as it ends any program (status 143)" test $? -eq 143
check "the server was told its settings back before the end" lines_reach "$work/killed" 12
check "the settings found are put back after SIGTERM" test "$(tail -n 4 "$work/killed" | paste -sd,)" = \
  "baud 19200,data_bits 8,parity 1,stop_bits 1"
kill "${pids[-1]}" 2>/dev/null

start_peer rfc2217-no-parity "$work/refusing"
scan --port "rfc2217://127.0.0.1:$peer_port" --parity even --addresses 1 >"$work/out" 2>"$work/err"
check "settings the server does not take exit 1" test $? -eq 1
check "settings the server does not take are one line" test "$(cat "$work/err")" = \
  "boardscan: cannot open rfc2217://127.0.0.1:$peer_port: the port cannot take 19200 baud, 8 data bits, even parity, 1 stop bit"
check "settings the server does not take are not left on it" \
  test "$(paste -sd, "$work/refusing")" = \
  "baud 0,data_bits 0,parity 0,stop_bits 0,baud 19200,data_bits 8,parity 3,stop_bits 1,baud 19200,data_bits 8,parity 1,stop_bits 1"

# --- connections that cannot be made or go wrong ----------------------------
nobody=$(free_port)
for form in tcp rfc2217 modbus-tcp; do
  scan --port "$form://127.0.0.1:$nobody" --json >"$work/out" 2>"$work/err"
  check "$form: a refused connection exits 1" test $? -eq 1
  check "$form: a refused connection writes no document" test ! -s "$work/out"
  check "$form: a refused connection is one line naming the host" test "$(cat "$work/err")" = \
    "boardscan: cannot open $form://127.0.0.1:$nobody: connection refused: nothing listens at that port"
done

# Every misbehaving peer: a bounded wait, memory that does not grow with
# what the peer sends, and the verdict named (PEER: the peer's port). An
# answer begun within the time-out is read to its end (split); a gateway
# that answers for another unit is named so at each address, on the one
# connection it takes.
sanitized=no
grep -q '^BOARDSCAN_SANITIZE:BOOL=ON$' "$build/CMakeCache.txt" && sanitized=yes
while IFS='|' read -r mode form status expected; do
  start_peer "$mode"
  expected=${expected//PEER/$peer_port}
  /usr/bin/time -f %M -o "$work/rss" timeout 60 "$build/boardscan" --port "$form://127.0.0.1:$peer_port" \
    --addresses 1-3 --timeout 50 --color=never >"$work/out" 2>"$work/err"
  got=$?
  check "$mode $form: exits $status (got $got)" test $got -eq "$status"
  check "$mode $form: says '$expected'" grep -qF "$expected" "$work/out" "$work/err"
  # A sanitized build keeps freed memory aside on purpose: the bound is the
  # plain build's to show.
  if [ "$sanitized" = no ]; then
    check "$mode $form: stays under 64 MB" test "$(tail -n 1 "$work/rss")" -lt 65536
  fi
  kill "${pids[-1]}" 2>/dev/null
done <<'EOF_PEERS'
silent|tcp|0|No boards at MODBUS address: 3 no answer within 50 ms
silent|rfc2217|1|the device server did not answer the line settings in time (does it speak RFC 2217?)
silent|modbus-tcp|0|No boards at MODBUS address: 3 no answer within 50 ms
junk|tcp|0|No boards at MODBUS address: 3 garbled answer (CRC error)
junk|rfc2217|1|the device server did not answer the line settings in time
junk|modbus-tcp|1|No boards at MODBUS address: 1 gateway 127.0.0.1:PEER failed: the other end does not speak Modbus TCP
negotiate|rfc2217|1|the device server did not answer the line settings in time
huge|modbus-tcp|1|No boards at MODBUS address: 3 gateway 127.0.0.1:PEER failed: the other end does not speak Modbus TCP
drop|tcp|1|No boards at MODBUS address: 2 device server 127.0.0.1:PEER failed: the other end closed the connection
drop|rfc2217|1|cannot open rfc2217://127.0.0.1:PEER: the other end closed the connection
drop|modbus-tcp|1|No boards at MODBUS address: 1 gateway 127.0.0.1:PEER failed: the other end closed the connection
split|modbus-tcp|0|Boards found at MODBUS address: 3
other-unit|modbus-tcp|0|No boards at MODBUS address: 3 the gateway 127.0.0.1:PEER answered for unit 4 when unit 3 was asked
unit-0|modbus-tcp|0|No boards at MODBUS address: 3 the gateway 127.0.0.1:PEER answered for unit 0 when unit 3 was asked
EOF_PEERS
# Who each node is, through a gateway: function 43 and 17 as the gateway
# passes them on, a node that refuses both, a silent unit.
start_peer gateway
scan --port "modbus-tcp://127.0.0.1:$peer_port" --addresses 1-4 --identify --json >"$work/json" 2>"$work/err"
got=$?
check "modbus-tcp --identify exits 0 (got $got)" test $got -eq 0
check "modbus-tcp --identify: objects, server id, none, and a silent unit" "$python" -c '
import json, sys
nodes = {node["address"]: node for node in json.load(open(sys.argv[1]))["nodes"]}
objects = nodes[1]["identification"]
assert objects["kind"] == "objects", objects
assert objects["objects"] == {"VendorName": "Acme Gateways", "ProductCode": "GW-1",
                              "MajorMinorRevision": "3.1"}, objects
assert nodes[2]["identification"] == {"kind": "server_id", "server_id": "2AFF50554D502D37"}, nodes[2]
assert nodes[3]["identification"]["kind"] == "none", nodes[3]
assert nodes[4]["reason"] == "no_answer" and "identification" not in nodes[4], nodes[4]
' "$work/json"
# A gateway's line is its own: its report holds only the time-out (the
# gateway's default), and a plan's line settings are neither taken nor
# named, only its time-out.
check "a gateway's report holds no line settings" "$python" -c '
import json, sys
settings = json.load(open(sys.argv[1]))["settings"]
assert settings == {"timeout_ms": 3000, "detected": False}, settings
' "$work/json"
echo '{"settings": {"baud": 9600, "parity": "even", "stop_bits": 2, "timeout_ms": 700},
       "nodes": [{"address": 1, "boards": []}]}' >"$work/plan.json"
scan --port "modbus-tcp://127.0.0.1:$peer_port" --addresses 1-2 --expect "$work/plan.json" >"$work/out" 2>"$work/err"
check "a plan's time-out alone is taken for a gateway" \
  test "$(head -n 1 "$work/out")" = "Time-out from the plan: 700 ms"
check "a plan's line settings are not named for a gateway" bash -c '! grep -q baud "$@"' _ "$work/out" "$work/err"
kill "${pids[-1]}" 2>/dev/null

# A gateway of the common kind serves one request at a time and waits a
# second for each silent unit before its exception 11 (units 1, 4 and 6
# answer). Without --timeout the gateway's default time-out covers that
# wait: every node is read, every silent unit is the gateway's no_answer.
start_peer queueing
queued="modbus-tcp://127.0.0.1:$peer_port"
scan --port "$queued" --addresses 1-6 --json >"$work/json" 2>"$work/err"
got=$?
check "queueing gateway, no --timeout: exits 0 (got $got)" test $got -eq 0
check "queueing gateway, no --timeout: 1, 4 and 6 read, 2, 3 and 5 silent behind the gateway" "$python" -c '
import json, sys
doc = json.load(open(sys.argv[1]))
nodes = {n["address"]: n for n in doc["nodes"]}
assert [a for a, n in nodes.items() if "registers" in n] == [1, 4, 6], nodes
assert nodes[4]["registers"] == [2, 0, 1, 8, 8], nodes[4]
for address in (2, 3, 5):
    assert nodes[address]["reason"] == "no_answer", nodes[address]
    assert nodes[address]["failure"] == "no answer: the gateway 127.0.0.1:%s heard no answer from the node (gateway exception 11)" % sys.argv[2], nodes[address]
assert doc["settings"] == {"timeout_ms": 3000, "detected": False}, doc["settings"]
' "$work/json" "$peer_port"
# A --timeout given is honoured: the answers behind the gateway's wait come
# after their time-outs, and each is its own node's late answer, in every
# form of the report.
scan --port "$queued" --addresses 1-6 --timeout 100 >"$work/out" 2>"$work/err"
got=$?
check "queueing gateway, --timeout 100: exits 0 (got $got)" test $got -eq 0
for address in 4 6; do
  check "queueing gateway, --timeout 100, text: node $address answered late" \
    grep -qx "No boards at MODBUS address: $address no answer within 100 ms; its answer came after the time-out, heard .*" \
    "$work/out"
done
check "queueing gateway, --timeout 100, text: no other address answered late" \
  test "$(grep -c "its answer came after the time-out" "$work/out")" -eq 2
scan --port "$queued" --addresses 1-6 --timeout 100 --json >"$work/json" 2>"$work/err"
check "queueing gateway, --timeout 100, JSON: 4 and 6 late_answer, 2, 3 and 5 no_answer" "$python" -c '
import json, sys
doc = json.load(open(sys.argv[1]))
nodes = {n["address"]: n for n in doc["nodes"]}
assert "registers" in nodes[1], nodes[1]
assert [a for a, n in nodes.items() if n.get("reason") == "late_answer"] == [4, 6], nodes
assert [a for a, n in nodes.items() if n.get("reason") == "no_answer"] == [2, 3, 5], nodes
assert doc["settings"] == {"timeout_ms": 100, "detected": False}, doc["settings"]
' "$work/json"
scan --port "$queued" --addresses 1-6 --timeout 100 --csv >"$work/csv" 2>"$work/err"
check "queueing gateway, --timeout 100, CSV: 4 and 6 late_answer" "$python" -c '
import csv, sys
rows = {row["address"]: row for row in csv.DictReader(open(sys.argv[1]))}
assert [a for a, r in rows.items() if r["reason"] == "late_answer"] == ["4", "6"], rows
' "$work/csv"
cat >"$work/queued-plan.json" <<'EOF_PLAN'
{"nodes": [{"address": 1, "boards": [{"kind": "output", "address": "00"}]},
           {"address": 4, "boards": [{"kind": "input", "address": "00"}, {"kind": "output", "address": "00"}]},
           {"address": 6, "boards": []}]}
EOF_PLAN
scan --port "$queued" --addresses 1-6 --expect "$work/queued-plan.json" >"$work/out" 2>"$work/err"
got=$?
check "queueing gateway, no --timeout, --expect: the installation as planned (got $got)" test $got -eq 0
scan --port "$queued" --addresses 1-6 --timeout 100 --expect "$work/queued-plan.json" --json >"$work/json" 2>"$work/err"
got=$?
check "queueing gateway, --timeout 100, --expect: status 3 (got $got)" test $got -eq 3
check "queueing gateway, --timeout 100, --expect JSON: 4 and 6 late, not missing" "$python" -c '
import json, sys
d = json.load(open(sys.argv[1]))["differences"]
assert [(x["address"], x["found"], x["reason"]) for x in d] == [(4, None, "late_answer"), (6, None, "late_answer")], d
' "$work/json"
scan --port "$queued" --addresses 1-6 --timeout 100 --expect "$work/queued-plan.json" >"$work/out" 2>"$work/err"
check "queueing gateway, --timeout 100, --expect text: node 4 answered late" grep -qxF \
  "Expected node answered late at MODBUS address: 4 expected input 00, output 00, its answer came after the time-out" \
  "$work/out"
kill "${pids[-1]}" 2>/dev/null

finish
