# Sourced by the scripts that run tests: sets serial_sandbox to the command
# prefix that keeps them away from this machine's serial ports. The tests
# list serial ports as the program does, and listing them opens every 8250
# port (/dev/ttyS*); in scripts/serial-sandbox there is none to open. It
# needs root; elsewhere the tests run as they are, and say so.
serial_sandbox=()
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  serial_sandbox=("$(dirname "${BASH_SOURCE[0]}")/serial-sandbox")
else
  echo "note: not root, so the tests run outside scripts/serial-sandbox: listing the ports may open this machine's /dev/ttyS*" >&2
fi
