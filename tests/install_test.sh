#!/usr/bin/env bash
# Installs boardscan into a fresh prefix, builds the example against the
# installed CMake package and pkg-config file, and scans the simulated
# installation with it.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
source "$source_dir/tools/sim/sim-session.sh"
trap 'stop_sim; rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/boardscan share/man/man1/boardscan.1 include/boardscan/boardscan.h \
            include/boardscan/scan/node_scan.h lib/libboardscan.a lib/cmake/boardscan/boardscanConfig.cmake \
            lib/pkgconfig/boardscan.pc; do
  [ -e "$work/prefix/$file" ] || { echo "FAILED: $file not installed"; exit 1; }
done
if find "$work/prefix/include" -name serial_port.h | grep -q .; then
  echo "FAILED: a header of the library's insides (the serial port) was installed"; exit 1
fi

cmake -S "$source_dir/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/example" >/dev/null
# The same program through pkg-config alone.
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" c++ -std=c++20 -o "$work/find_and_scan_pc" \
  "$source_dir/examples/find_and_scan.cpp" $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs boardscan)

start_sim "$build/boardscan-sim" --preset plc --baud 0

failed=0
for program in "$work/example/find_and_scan" "$work/find_and_scan_pc"; do
  output=$("$program" "Simulated installation" "$sim_port" | sed 's/\x1b\[[0-9;]*m//g')
  for line in "Scanning $sim_port" "Boards found at MODBUS address: 5" "Analog output board at address: 11" \
              "No boards at MODBUS address: 16 no answer within 100 ms"; do
    grep -qxF -- "$line" <<<"$output" || { echo "MISSING from $(basename "$program"): $line"; failed=1; }
  done
  grep -q "'Simulated installation'\]$" <<<"$output" || { echo "MISSING: description list"; failed=1; }
done
[ $failed -eq 0 ] || exit 1
echo "2 passed, 0 failed"
