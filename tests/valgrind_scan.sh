#!/usr/bin/env bash
# A whole scan of the simulated PLC installation under valgrind memcheck: no
# memory errors and no leaks.
set -euo pipefail
build=$1
work=$(mktemp -d)
source "$(dirname "$0")/../tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim "$build/boardscan-sim" --preset plc --baud 0

status=0
printf '\n' | valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --log-file="$work/memcheck.log" \
  "$build/boardscan-demo" "$sim_port" "Simulated installation" >"$work/out" || status=$?
# memcheck exits 99 on any error or leak; its notes about the tty ioctls it
# does not model are no errors.
if [ $status -ne 0 ]; then
  echo "FAILED: exit status $status"
  cat "$work/memcheck.log"
  exit 1
fi
found=$(sed 's/\x1b\[[0-9;]*m//g' "$work/out" | grep -c '^Boards found at MODBUS address:')
if [ "$found" != 3 ]; then echo "FAILED: $found nodes found, expected 3"; exit 1; fi
echo "1 passed, 0 failed"
