# Sourced by scripts/test-sanitizers and scripts/fuzz: configures
# build-sanitize/, where clang builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the libFuzzer targets beside the tests, so
# that the sanitized suite and the fuzzers share one build of the library
# (clang also compiles it in about half GCC's time). The library at -O1, as
# the sanitizers and libFuzzer advise, with its assertions; the tests' own
# code at -O0 as everywhere.
scripts/install-deps clang
clang_major=$(clang++ -dumpversion | cut -d. -f1)
scripts/install-deps "libclang-rt-$clang_major-dev"
source scripts/compile-cache.sh
# A folder configured before with another compiler is made afresh.
if [ -f build-sanitize/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-sanitize/CMakeCache.txt; then
  rm -rf build-sanitize
fi
CC=clang CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
  -DBOARDSCAN_SANITIZE=ON -DBOARDSCAN_BUILD_FUZZERS=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${BOARDSCAN_WARNINGS_AS_ERRORS:-OFF}" >/dev/null
