#!/usr/bin/env bash
# boardscan as other programs meet it: installs it into a fresh prefix, checks
# that exactly the public headers are there and that each compiles alone,
# builds a consumer project that has its own platform/platform.h against the
# installed CMake package and against the pkg-config file, and scans the
# simulated installation with both; then checks that a project adding
# boardscan with add_subdirectory gets none of its tests or tools.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
source "$source_dir/tools/sim/sim-session.sh"
source "$source_dir/tests/consumer/consumer-check.sh"
trap 'stop_sim; rm -rf "$work"' EXIT

passed=0
failed=0
pass() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
missing=""
for file in bin/boardscan share/man/man1/boardscan.1.gz include/boardscan/boardscan.h \
            include/boardscan/scan.h include/boardscan/platform.h lib/libboardscan.a \
            lib/cmake/boardscan/boardscanConfig.cmake lib/pkgconfig/boardscan.pc \
            share/doc/boardscan/copyright share/doc/libboardscan-dev/copyright; do
  [ -e "$prefix/$file" ] || missing+=" $file"
done
if [ -z "$missing" ]; then pass "installed files"; else fail "not installed:$missing"; fi

# The public surface: the headers in include/boardscan of the source tree,
# and nothing else.
installed=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
in_tree=$(cd "$source_dir/include" && find . -type f | sed 's|^\./||' | sort)
count=$(wc -l <<<"$installed")
if [ "$installed" = "$in_tree" ]; then pass "$count public headers, as in include/boardscan"
else printf '%s\n' "$installed"; fail "installed headers ($count) differ from include/boardscan"; fi

# The library's insides and the program's own parts stay out.
inside=$(cd "$prefix/include" && find . \( -name serial_port.h -o -name answer_finder.h -o -name terminal_setup.h \
           -o -name rtu_failure_text.h -o -name windows_port_list.h -o -path '*/app/*' \) | tr '\n' ' ')
if [ -z "$inside" ]; then pass "no internal header installed"; else fail "internal headers installed: $inside"; fi

# Each public header on its own, with nothing but the prefix's include folder.
broken=""
while read -r header; do
  echo "#include <boardscan/$header>" >"$work/one.cpp"
  c++ -std=c++20 -fsyntax-only -I"$prefix/include" "$work/one.cpp" 2>"$work/one.log" || broken+=" $header"
done < <(cd "$prefix/include/boardscan" && find . -name '*.h' | sed 's|^\./||' | sort)
if [ -z "$broken" ]; then pass "every installed header compiles alone"; else fail "headers that do not compile alone:$broken"; fi

start_sim "$build/boardscan-sim" --preset plc --baud 0
check_consumer "$prefix"

# A project that adds boardscan with add_subdirectory: no tests, no tools.
mkdir -p "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
enable_testing()
add_subdirectory("$source_dir" boardscan)
add_executable(parent_tool main.cpp)
target_link_libraries(parent_tool PRIVATE boardscan::boardscan)
CMAKE
echo 'int main() { return 0; }' >"$work/parent/main.cpp"
if cmake -S "$work/parent" -B "$work/parent-build" >"$work/parent.log" 2>&1; then
  targets=$(cmake --build "$work/parent-build" --target help)
  tests=$(cd "$work/parent-build" && ctest -N | sed -n 's/^Total Tests: //p')
  if grep -qE 'boardscan_unit_tests|boardscan_bus_tests|boardscan-sim|find_and_scan' <<<"$targets" || [ "$tests" != 0 ]; then
    fail "add_subdirectory brings boardscan's tests or tools ($tests tests)"
  else
    pass "add_subdirectory: no boardscan tests or tools"
  fi
  if grep -q -- '-Wpedantic' "$work/parent-build/compile_commands.json" 2>/dev/null ||
     grep -q -- '-Wpedantic' "$work/parent-build/CMakeFiles/parent_tool.dir/flags.make"; then
    fail "boardscan's warning options reach the parent's targets"
  else
    pass "boardscan's compile options stay on its targets"
  fi
else
  cat "$work/parent.log"
  fail "a project with add_subdirectory(boardscan) configures"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
