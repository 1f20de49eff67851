# Sourced by the shell tests.
#   check NAME COMMAND...  passes when the command succeeds, and says FAILED otherwise
#   finish                 prints "N passed, N failed"; its status is the verdict
#   interrupt_under PID    Ctrl+C to the boardscan that script(1), process PID,
#                          runs on its terminal, then waits for script to end
#   on_terminal FILE COMMAND...
#                          runs the command in the background on a terminal of
#                          script(1), what it shows going to FILE; sets script_pid
#   shown_on PATTERN FILE  prints the last text matching PATTERN (grep -E) that
#                          FILE shows, once it shows one, the program has ended
#                          or a minute has gone by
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
on_terminal() {
  local screen=$1
  shift
  script -qfec "$(printf '%q ' "$@")" /dev/null >"$screen" </dev/null &
  script_pid=$!
}
shown_on() {
  local pattern=$1 screen=$2 shown=""
  for _ in $(seq 600); do
    shown=$(grep -aoE "$pattern" "$screen" | tail -n 1)
    [ -z "$shown" ] && kill -0 "$script_pid" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s' "$shown"
}
