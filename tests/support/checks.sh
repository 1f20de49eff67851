# Sourced by the shell tests.
#   check NAME COMMAND...  passes when the command succeeds, and says FAILED otherwise
#   finish                 prints "N passed, N failed"; its status is the verdict
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); else echo "FAILED: $name"; failed=$((failed + 1)); fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
