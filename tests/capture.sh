#!/usr/bin/env bash
# --capture: what boardscan sent and heard, read back by tshark with the one
# "Decode As" the README gives: a scan's requests and answers by unit and
# function, a broken answer's CRC, transmit and receive told apart, time
# order, the port as the interface; a listening streamed through a pipe
# with its report on standard error; each setting of --detect named; one
# interface per port; the refusals.
set -uo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/support/checks.sh"
sims=()
trap 'for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT
if ! command -v tshark >/dev/null; then
  echo "tshark is missing: scripts/install-deps installs it" >&2
  exit 1
fi
start_bus() {
  local output
  exec {output}< <(exec "$build/boardscan-sim" "$@")
  sims+=($!)
  read -r port <&"$output"
}
# packets FILE: one line per packet: time, interface, event type, unit,
# function, CRC status (1: good, 0: bad), comment.
packets() {
  tshark -r "$1" -d rtacser.data,mbrtu -o mbrtu.crc_verification:TRUE -T fields -E separator='|' \
    -e frame.time_epoch -e frame.interface_name -e rtacser.eventtype -e mbrtu.unit_id -e modbus.func_code \
    -e mbrtu.crc16.status -e frame.comment 2>/dev/null
}
in_time_order() { cut -d'|' -f1 "$1" | sort -c -g; }
lines() { grep -cE "$2" "$1"; }

# A scan: address 1 answers with a broken CRC, 2 and 5 answer, the rest are silent.
start_bus --preset plc --baud 19200 --fault 1=crc --log "$work/received"
scan_port=$port
"$build/boardscan" --port "$scan_port" --color=never >"$work/plain" 2>&1
"$build/boardscan" --port "$scan_port" --color=never --capture "$work/scan.pcapng" >"$work/captured" 2>&1
check "a captured scan exits 0" test $? -eq 0
check "the screen is the same with a capture" cmp -s "$work/plain" "$work/captured"
packets "$work/scan.pcapng" >"$work/scan"
check "tshark reads the capture" test -s "$work/scan"
check "sixteen requests sent, each a transmit event with function 4" \
  test "$(lines "$work/scan" '^[^|]+\|[^|]+\|0x01\|([0-9]+)\|4\|1\|')" -eq 16
for unit in $(seq 1 16); do
  check "the request to unit $unit" grep -qE "^[^|]+\|[^|]+\|0x01\|$unit\|4\|1\|" "$work/scan"
done
check "the answers of units 2 and 5, received, their CRC good" \
  test "$(grep -cE '^[^|]+\|[^|]+\|0x02\|(2|5)\|4\|1\|' "$work/scan")" -eq 2
check "unit 1's answer is received as it was heard, its CRC bad" grep -qE '^[^|]+\|[^|]+\|0x02\|1\|4\|0\|' "$work/scan"
check "nothing but the requests and the three answers" test "$(wc -l <"$work/scan")" -eq 19
check "the packets in time order" in_time_order "$work/scan"
check "the interface is named after the port" test "$(cut -d'|' -f2 "$work/scan" | sort -u)" = "$scan_port"
check "the first packet names the line settings" \
  grep -qF "line settings 19200 baud, 8 data bits, no parity, 1 stop bit" <(head -1 "$work/scan")
check "a silent address's request says so" grep -qE '\|0x01\|3\|4\|1\|address 3: no answer within' "$work/scan"
check "the answer follows its request" python3 -c '
import sys
rows = [l.rstrip("\n").split("|") for l in open(sys.argv[1])]
for i, r in enumerate(rows):
    if r[2] == "0x02":
        assert rows[i - 1][2] == "0x01" and rows[i - 1][3] == r[3], (rows[i - 1], r)
' "$work/scan"

# The same with --repeat and --identify: every request of every pass.
"$build/boardscan" --port "$scan_port" --color=never --addresses 2,5 --repeat 3 --capture "$work/repeat.pcapng" >/dev/null 2>&1
packets "$work/repeat.pcapng" >"$work/repeat"
check "--repeat 3: six requests and six answers" test "$(lines "$work/repeat" '\|0x01\|')$(lines "$work/repeat" '\|0x02\|')" = 66
"$build/boardscan" --port "$scan_port" --color=never --addresses 2 --identify --capture "$work/identify.pcapng" >/dev/null 2>&1
packets "$work/identify.pcapng" >"$work/identify"
check "--identify: the identification request is captured too" grep -qE '\|0x01\|2\|(43|17)\|' "$work/identify"

# Refused before anything is sent.
requests_before=$(wc -l <"$work/received")
"$build/boardscan" --port "$scan_port" --capture "$scan_port" >"$work/out" 2>"$work/err"
check "the port itself: exit status 1" test $? -eq 1
check "the port itself: says why" \
  test "$(cat "$work/err")" = "boardscan: cannot write the capture '$scan_port': it is the port being scanned"
"$build/boardscan" --port "$scan_port" --capture - --json >"$work/out" 2>"$work/err"
check "--capture - with --json: exit status 2" test $? -eq 2
check "--capture - with --json: says why" grep -qF -- "--capture - writes to standard output, where --json's document goes" "$work/err"
"$build/boardscan" --port "$scan_port" --capture /dev/stdout >"$work/out" 2>"$work/err"
check "standard output by its name: exit status 1" test $? -eq 1
check "standard output by its name: says why" test "$(cat "$work/err")" = \
  "boardscan: cannot write the capture '/dev/stdout': it is standard output, where the report goes"
"$build/boardscan" --port "modbus-tcp://127.0.0.1:1" --capture "$work/gateway.pcapng" >"$work/out" 2>"$work/err"
check "through a gateway: exit status 2" test $? -eq 2
check "through a gateway: says why" grep -qF -- "--capture does not apply to modbus-tcp://127.0.0.1:1" "$work/err"
"$build/boardscan" --port "$scan_port" --capture "$work/no-such-folder/c" >"$work/out" 2>"$work/err"
check "an unwritable capture: exit status 1" test $? -eq 1
check "nothing sent for a refused capture" test "$(wc -l <"$work/received")" -eq "$requests_before"

# A line in use, listened to, the capture streamed through a pipe.
start_bus --preset plc --baud 9600 --master 50
listen_port=$port
"$build/boardscan" --port "$listen_port" --listen 2 --color=never --capture - 2>"$work/listen.err" |
  cat >"$work/listen.pcapng"
check "a listening streamed exits 0" test "${PIPESTATUS[0]}" -eq 0
check "its report goes to standard error" grep -qE '^Address 5: ' "$work/listen.err"
packets "$work/listen.pcapng" >"$work/listen"
check "the listening's requests and answers, all received" \
  test "$(lines "$work/listen" '\|0x02\|5\|4\|1\|')" -ge 2
check "nothing heard while listening is a transmit event" test "$(lines "$work/listen" '\|0x01\|')" -eq 0
check "the listening's packets in time order" in_time_order "$work/listen"
check "the listening names the setting it heard the line at" \
  grep -qF "line settings 9600 baud, 8 data bits, no parity, 1 stop bit" "$work/listen"

# Ctrl+C keeps every packet written before it: the file is written as the
# listening goes.
"$build/boardscan" --port "$listen_port" --listen 600 --baud 9600 --color=never --capture "$work/cut.pcapng" \
  >/dev/null 2>&1 &
listener=$!
for _ in $(seq 300); do
  [ "$(packets "$work/cut.pcapng" | grep -c '|0x02|5|4|1|')" -ge 1 ] && break
  sleep 0.1
done
heard_before=$(packets "$work/cut.pcapng" | wc -l)
kill -INT "$listener"
wait "$listener"
check "a listening ended by Ctrl+C exits 0" test $? -eq 0
check "the packets written before Ctrl+C are there, an answer among them" \
  test "$heard_before" -ge 2 -a "$(packets "$work/cut.pcapng" | wc -l)" -ge "$heard_before"

# --detect: each setting's exchanges, the setting named where they begin.
start_bus --preset plc --baud 9600
detect_port=$port
"$build/boardscan" --port "$detect_port" --detect --addresses 1 --color=never --capture "$work/detect.pcapng" \
  >/dev/null 2>&1
packets "$work/detect.pcapng" >"$work/detect"
check "--detect names the settings it went through" \
  test "$(grep -cE 'line settings [0-9]+ baud' "$work/detect")" -ge 2
check "--detect's packets in time order" in_time_order "$work/detect"

# Several ports: one interface each, named after it.
"$build/boardscan" --port "$scan_port" --port "$detect_port" --addresses 2 --color=never \
  --capture "$work/two.pcapng" >/dev/null 2>&1
packets "$work/two.pcapng" >"$work/two"
check "two ports, two interfaces" \
  test "$(cut -d'|' -f2 "$work/two" | sort -u | tr '\n' ' ')" = "$(printf '%s\n' "$scan_port" "$detect_port" | sort | tr '\n' ' ')"
finish
