#!/usr/bin/env bash
# The quick-start demo, non-interactively: Enter at the prompt scans the
# simulated PLC installation, and the simulator is gone afterwards.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The log names this run's simulator among any others running.
output=$(printf '\n' | "$source_dir/tools/demo/run-demo" "$build" --log "$work/requests.log" |
  sed 's/\x1b\[[0-9;]*m//g')

failed=0
expect() {
  if grep -qxF -- "$1" <<<"$output"; then echo "ok: $1"; else echo "MISSING: $1"; failed=1; fi
}
expect "1 -> Simulated installation (PLC configuration) "
expect "Boards found at MODBUS address: 1"
expect "Boards found at MODBUS address: 2"
expect "Boards found at MODBUS address: 5"
expect "Analog output board at address: 11"
expect "No boards at MODBUS address: 16 no answer within 100 ms"
if [ "$(grep -c '^Analog' <<<"$output")" != 6 ]; then echo "FAILED: expected 6 board lines"; failed=1; fi
if [ "$(wc -l < "$work/requests.log")" != 16 ]; then echo "FAILED: expected 16 requests"; failed=1; fi
if pgrep -f "$work/requests.log" >/dev/null; then echo "FAILED: the simulator is still running"; failed=1; fi
if [ $failed -ne 0 ]; then
  printf '%s\n' "$output"
  exit 1
fi
echo "9 passed, 0 failed"
