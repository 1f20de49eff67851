#!/usr/bin/env bash
# Output to a pipe that nobody reads any more: boardscan ends quietly, with
# nothing on standard error and no crash.
set -uo pipefail
build=$1
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
printf '\n' | "$build/boardscan-demo" /dev/boardscan-no-such-port "Nothing" 2>"$errors" | true
status=${PIPESTATUS[1]}
if [ -s "$errors" ]; then echo "FAILED: standard error: $(cat "$errors")"; exit 1; fi
case $status in
  0 | 141) echo "1 passed, 0 failed" ;;  # 141: ended by SIGPIPE, silently
  *) echo "FAILED: exit status $status"; exit 1 ;;
esac
