# Sourced by the shell tests.
#   check NAME COMMAND...  passes when the command succeeds, and says FAILED otherwise
#   finish                 prints "N passed, N failed"; its status is the verdict
#   interrupt_under PID    Ctrl+C to the boardscan that script(1), process PID,
#                          runs on its terminal, then waits for script to end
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
interrupt_under() {
  local script_pid=$1 program_pid child
  # The program, a child of script or of the shell script started.
  program_pid=$(pgrep -x boardscan -P "$script_pid")
  for child in $(pgrep -P "$script_pid"); do
    [ -n "$program_pid" ] || program_pid=$(pgrep -x boardscan -P "$child")
  done
  kill -INT "$program_pid"
  wait "$script_pid"
}
