# Sourced by tests/install_test.sh and scripts/check-package, which define
# pass, fail, $work and $sim_port (a running simulated PLC installation).
#   check_consumer PREFIX   builds tests/consumer against boardscan installed
#                           in PREFIX, with find_package(boardscan) and with
#                           pkg-config, and scans the simulated installation
#                           with both programs
consumer_source=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

check_consumer() {
  local prefix=$1 out=$work/consumer-$RANDOM programs=()
  mkdir -p "$out"
  if cmake -S "$consumer_source" -B "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$out/cmake.log" 2>&1 &&
     cmake --build "$out/cmake" >>"$out/cmake.log" 2>&1; then
    pass "consumer built with find_package(boardscan)"
    programs+=("$out/cmake/consumer")
  else
    tail -30 "$out/cmake.log"
    fail "consumer built with find_package(boardscan)"
  fi
  local pc_dir flags
  pc_dir=$(dirname "$(find "$prefix" -name boardscan.pc | head -1)")
  # shellcheck disable=SC2086  # the flags are words
  if flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs boardscan) &&
     c++ -std=c++20 -I"$consumer_source" -o "$out/consumer_pc" "$consumer_source/consumer.cpp" $flags \
       2>"$out/pc.log"; then
    pass "consumer built with pkg-config"
    programs+=("$out/consumer_pc")
  else
    tail -30 "$out/pc.log"
    fail "consumer built with pkg-config"
  fi

  local version
  version=$(sed -n 's/^project(boardscan VERSION \([0-9.]*\).*/\1/p' "$consumer_source/../../CMakeLists.txt")
  local expected="boardscan $version at 19200 baud, 8 data bits, no parity, 1 stop bit
consumer: 16 addresses, 3 answered
16 exchanges, the first address 1: registers read
0 differences from its own report
1: Analog input board at address: 00
1: Analog output board at address: 01
2: Analog input board at address: 01
2: Analog input board at address: 10
2: Analog output board at address: 00
5: Analog output board at address: 11"
  local program output
  for program in "${programs[@]}"; do
    output=$("$program" "Simulated installation" "$sim_port" 2>&1 || true)
    if [ "$output" = "$expected" ]; then
      pass "$(basename "$program") scans the simulated installation"
    else
      printf '%s\n' "$output"
      fail "$(basename "$program") scans the simulated installation"
    fi
  done
}
