# Sourced by the scripts that run tests: sets serial_sandbox to the command
# prefix that keeps them away from this machine's serial ports. The tests
# list the ports as the program does (which opens none of them) and some
# press Enter at its prompt, which scans the port offered; in
# scripts/serial-sandbox only their simulated ports are there to scan. It
# needs root; elsewhere the tests run as they are, and say so.
serial_sandbox=()
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  serial_sandbox=("$(dirname "${BASH_SOURCE[0]}")/serial-sandbox")
else
  echo "note: not root, so the tests run outside scripts/serial-sandbox: this machine's serial ports are listed to them" >&2
fi
