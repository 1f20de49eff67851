#!/usr/bin/env bash
# The simulated installation against an independent Modbus master (mbpoll):
# the presets' registers come back as configured, another function code gets
# an exception, and the log has a line per request.
set -euo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim "$build/boardscan-sim" --preset plc --log "$work/log"

poll() { timeout 10 mbpoll -m rtu -b 19200 -d 8 -s 1 -P none -1 -q -r 1 -c 5 "$@" "$sim_port"; }

failed=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected [$2], got [$3]"; failed=1; fi
}

values() { poll -a "$1" -t 3 | sed -n 's/^\[[0-9]*\]:[[:space:]]*//p' | paste -sd, -; }
check "plc node 1" "2,0,3,8,8" "$(values 1)"
check "plc node 2" "3,2,4,1,8" "$(values 2)"
check "plc node 5" "1,7,8,8,8" "$(values 5)"
check "holding registers are refused" "Illegal function" \
  "$(poll -a 1 -t 4 2>&1 | grep -o 'Illegal function' || true)"
check "registers beyond 4 are refused" "Illegal data address" \
  "$(poll -a 1 -t 3 -r 3 2>&1 | grep -o 'Illegal data address' || true)"
check "one log line per request" 5 "$(wc -l < "$work/log")"
check "log line" "address 1 function 4 first 0 count 5 -> registers 2,0,3,8,8" \
  "$(head -1 "$work/log" | cut -d' ' -f3-)"

if [ $failed -ne 0 ]; then exit 1; fi
echo "5 passed, 0 failed"
