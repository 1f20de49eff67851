# Sourced by scripts that scan the simulated installation.
#   start_sim PROGRAM [OPTIONS...]  starts boardscan-sim in the background and
#                                   sets sim_port to its device name
#   stop_sim                        ends it (safe to call more than once)
sim_pid=""
sim_port=""

start_sim() {
  local program=$1
  shift
  exec {sim_output}< <(exec "$program" "$@")
  sim_pid=$!
  if ! read -r sim_port <&"$sim_output"; then
    echo "the simulated installation did not start" >&2
    return 1
  fi
}

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
