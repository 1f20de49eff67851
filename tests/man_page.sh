#!/usr/bin/env bash
# The manual page as man shows it: groff finds nothing to warn about, and
# every option the usage lists has its own heading under OPTIONS (a heading
# that lost its .TP runs into the option before it).
set -uo pipefail
build=$1
page=$2
source "$(dirname "$0")/support/checks.sh"

warnings=$(groff -man -ww -z "$page" 2>&1)
check "groff -man -ww finds nothing to warn about${warnings:+: $warnings}" test -z "$warnings"

# The options of the usage: "  --port DEVICE ...", "  -h, --help ...".
mapfile -t usage_options < <("$build/boardscan" --help | grep -E '^  -' |
  sed -E 's/^  (-[-a-z0-9]+(, -[-a-z0-9]+)*).*/\1/; s/=.*//' | tr ',' '\n' | tr -d ' ' | sort -u)
check "the usage lists options" test "${#usage_options[@]}" -gt 5

# The headings under OPTIONS: the line after each .TP, as man shows it.
headings=$(awk '
  /^\.SH / { in_options = ($0 ~ /^\.SH OPTIONS/) ; next }
  in_options && after_tp { print; after_tp = 0; next }
  in_options && /^\.TP/ { after_tp = 1 }
' "$page" | sed -E 's/^\.[A-Z]+ //; s/\\-/-/g; s/"//g')
for option in "${usage_options[@]}"; do
  check "$option has its own heading in the manual page" \
    grep -qE -- "(^|[ ,])$option([ =,]|$)" <<<"$headings"
done
finish
