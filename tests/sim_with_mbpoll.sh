#!/usr/bin/env bash
# The simulated installation against an independent Modbus master (mbpoll):
# the presets' registers come back as configured, another function code gets
# an exception, and the log has a line per request. A master at other line
# settings than the nodes' gets silence, or garbage where asked for, and the
# log says why; the settings may come from a QEMU trace instead of the port.
set -euo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim "$build/boardscan-sim" --preset plc --log "$work/log"

poll() { timeout 10 mbpoll -m rtu -b 19200 -d 8 -s 1 -P none -1 -q -r 1 -c 5 "$@" "$sim_port"; }
# what a read of node 1 at these settings got, and the log's verdict on it
outcome() {
  local got
  got=$(poll -a 1 -t 3 -o 0.3 "$@" 2>&1 || true)
  case $got in
    *'[1]:'*) got=registers ;;
    *'timed out'*) got=silence ;;
    *failed*) got=garbage ;;
    *) got=nothing ;;
  esac
  echo "$got / $(tail -n 1 "$work/log" | cut -d' ' -f3- | sed 's/ (line from the trace, set [^)]*)/ (line from the trace)/')"
}

passed=0
failed=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
    passed=$((passed + 1))
  else
    echo "FAILED: $1: expected [$2], got [$3]"
    failed=$((failed + 1))
  fi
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

stop_sim
: >"$work/log"
start_sim "$build/boardscan-sim" --preset plc --baud 9600 --log "$work/log"
check "another speed: silence" \
  "silence / address 1 function 4 first 0 count 5 -> not answered: the port is set to 19200 8N1, the nodes talk 9600 8N1" \
  "$(outcome)"
check "the nodes' speed" "registers / address 1 function 4 first 0 count 5 -> registers 2,0,3,8,8" "$(outcome -b 9600)"
stop_sim

start_sim "$build/boardscan-sim" --preset plc --baud 9600 --wrong-settings garbage --log "$work/log"
check "another speed with --wrong-settings garbage" \
  "garbage / address 1 function 4 first 0 count 5 -> registers 2,0,3,8,8, heard as garbage: the port is set to 19200 8N1, the nodes talk 9600 8N1" \
  "$(outcome)"
stop_sim

# A pseudo-terminal drops the parity mbpoll sets: nodes with parity never hear it.
start_sim "$build/boardscan-sim" --preset plc --parity even --log "$work/log"
check "parity on a pseudo-terminal: silence" \
  "silence / address 1 function 4 first 0 count 5 -> not answered: the port is set to 19200 8N1, the nodes talk 19200 8E1" \
  "$(outcome -P even)"
stop_sim

# The master's settings as a QEMU trace names them, whatever the port says.
trace=$work/trace.log
start_sim "$build/boardscan-sim" --preset plc --parity even --line-from-trace "$trace" --log "$work/log"
check "no trace yet: silence" \
  "silence / address 1 function 4 first 0 count 5 -> not answered: the trace $trace names no line settings yet" \
  "$(outcome -P even)"
event() { echo "4242@$(date +%s.%6N):serial_update_parameters baudrate=19200 parity='$1' data=8 stop=1" >>"$trace"; }
event E
check "the trace's parity is the nodes'" \
  "registers / address 1 function 4 first 0 count 5 -> registers 2,0,3,8,8 (line from the trace)" "$(outcome -P even)"
event N
check "the trace's latest parity is not the nodes'" \
  "silence / address 1 function 4 first 0 count 5 -> not answered: the port is set to 19200 8N1, the nodes talk 19200 8E1 (line from the trace)" \
  "$(outcome -P even)"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
