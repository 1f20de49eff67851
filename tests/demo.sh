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
# The simulated port is listed first; a blank ends its line when the
# machine's own ports follow.
first_port() { grep -qxE -- "1 -> Simulated installation$1 ?" <<<"$2"; }
if first_port " \(PLC configuration\)" "$output"; then pass "listed first"; else fail "missing: 1 -> Simulated installation"; fi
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
if [ "$(grep -c '^Boards found' <<<"$dcs")" = 6 ] && first_port " \(DCS configuration\)" "$dcs"
then pass "--preset=dcs"; else fail "--preset=dcs"; fi
nodes=$(printf '\n' | "$source_dir/tools/demo/run-demo" "$build" --node 9=1,3,8,8,8 --baud 0 -- --timeout 50 | strip)
if [ "$(grep '^Boards found' <<<"$nodes")" = "Boards found at MODBUS address: 9" ] &&
   first_port "" "$nodes"
then pass "--node without --preset"; else fail "--node without --preset"; fi

# The build's progress comes from the lines where it compiles or links; a
# build with nothing to do, whose lines name the targets already built (with
# percentages too), shows none.
progress() { printf "$1" | "$source_dir/scripts/demo" --show-build-progress 2>&1; }
if [ "$(progress '[ 12%%] Building CXX object a.o\n[ 74%%] Built target x\n[ 98%%] Linking CXX executable y\n')" = \
     "$(printf 'demo: building... 12%%\ndemo: building... 98%%')" ]
then pass "build progress from compiling and linking"; else fail "build progress from compiling and linking"; fi
if [ -z "$(progress '[ 74%%] Built target boardscan_objects\n[ 98%%] Built target boardscan_app\n')" ]
then pass "no progress shown when nothing is built"; else fail "progress shown when nothing is built"; fi

help=$("$source_dir/scripts/demo" --help)
if grep -q -- "--preset plc|dcs" <<<"$help" && grep -q -- "-- OPTIONS" <<<"$help"; then pass "--help"; else fail "--help"; fi

echo "$passed passed, $failed failed"
if [ $failed -ne 0 ]; then
  printf '%s\n' "$output"
  exit 1
fi
