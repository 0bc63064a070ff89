#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The options that a program's --help lists and those that its manual page
# describes are the same, both ways: an option added to one needs the other.
#
#   man_options_test.sh PROGRAM PAGE.scd
set -euo pipefail
program=$1 page=$2

# The dashed names that open a line's first column: "-h, --help", "--port N",
# "-p, --port <N>"; the column ends at two blanks.
names() {
  sed -E 's/^[[:space:]]+//; s/ {2,}.*//' | grep -oE '(^|[ ,])--?[[:alnum:]][-[:alnum:]]*' |
    sed -E 's/^[ ,]//' | sort -u
}

# --help: the lines that begin with blanks and a dash.
help_text=$("$program" --help) || { echo "FAILED: $program --help exited non-zero"; exit 1; }
from_help=$(grep -E '^[[:space:]]+-' <<<"$help_text" | names || true)
# The page: a definition begins its line with a bold dashed name, "*--forum* _URL_"
# (so no line of running text may begin with one).
from_page=$(grep -E '^\*-' "$page" | tr -d '*_' | names || true)

[ -n "$from_help" ] || { echo "FAILED: no option found in $program --help"; exit 1; }
only_help=$(comm -23 <(echo "$from_help") <(echo "$from_page"))
only_page=$(comm -13 <(echo "$from_help") <(echo "$from_page"))
if [ -n "$only_help" ] || [ -n "$only_page" ]; then
  [ -z "$only_help" ] || echo "FAILED: in --help but not in ${page##*/}: "$only_help
  [ -z "$only_page" ] || echo "FAILED: in ${page##*/} but not in --help: "$only_page
  exit 1
fi
echo "$(wc -l <<<"$from_help") options agree: "$from_help
