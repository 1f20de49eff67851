#!/usr/bin/env bash
# The quick-start demo, non-interactively: Enter at the prompt scans the
# simulated PLC installation, and the simulator is gone afterwards; the
# demo's own options work as its help says.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip() { sed 's/\x1b\[[0-9;]*m//g'; }
# The log names this run's simulator among any others running.
output=$(printf '\n' | "$source_dir/tools/demo/run-demo" "$build" --log "$work/requests.log" | strip)

passed=0
failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
expect() {
  if grep -qxF -- "$1" <<<"$output"; then pass "$1"; else fail "missing: $1"; fi
}
expect "1 -> Simulated installation (PLC configuration) "
expect "Boards found at MODBUS address: 1"
expect "Boards found at MODBUS address: 2"
expect "Boards found at MODBUS address: 5"
expect "Analog output board at address: 11"
expect "No boards at MODBUS address: 16 no answer within 100 ms"
if [ "$(grep -c '^Analog' <<<"$output")" = 6 ]; then pass "6 board lines"; else fail "expected 6 board lines"; fi
if [ "$(wc -l < "$work/requests.log")" = 16 ]; then pass "16 requests"; else fail "expected 16 requests"; fi
if pgrep -f "$work/requests.log" >/dev/null; then fail "the simulator is still running"; else pass "simulator gone"; fi

# --preset=dcs as --preset dcs; --node alone gives only those nodes.
dcs=$(printf '\n' | "$source_dir/tools/demo/run-demo" "$build" --preset=dcs --baud=0 -- --timeout 50 | strip)
if [ "$(grep -c '^Boards found' <<<"$dcs")" = 6 ] && grep -qxF "1 -> Simulated installation (DCS configuration) " <<<"$dcs"
then pass "--preset=dcs"; else fail "--preset=dcs"; fi
nodes=$(printf '\n' | "$source_dir/tools/demo/run-demo" "$build" --node 9=1,3,8,8,8 --baud 0 -- --timeout 50 | strip)
if [ "$(grep '^Boards found' <<<"$nodes")" = "Boards found at MODBUS address: 9" ] &&
   grep -qxF "1 -> Simulated installation " <<<"$nodes"
then pass "--node without --preset"; else fail "--node without --preset"; fi

help=$("$source_dir/scripts/demo" --help)
if grep -q -- "--preset plc|dcs" <<<"$help" && grep -q -- "-- OPTIONS" <<<"$help"; then pass "--help"; else fail "--help"; fi

echo "$passed passed, $failed failed"
if [ $failed -ne 0 ]; then
  printf '%s\n' "$output"
  exit 1
fi
