#!/usr/bin/env bash
# Checks that a program's manual pages say what its help says: every option
# and every exit status that `PROGRAM --help` names appears in the English and
# in the Japanese page. For oblimaru itself the help is the usage screen, shown
# when no file is named: each of its lines must stand in both pages.
# Usage: man/check_pages.sh PROGRAM ENGLISH-PAGE JAPANESE-PAGE
set -euo pipefail
program=$1
shift
pages=("$@")
failed=0

# A page as plain text, one line per rendered line, without the bold and
# underline overstrikes and without full-width spaces (the usage screen's
# indentation), so that texts compare as words.
render() {
  mandoc -Tutf8 -O width=300 "$1" | sed -e 's/.\x08//g' -e 's/\xe3\x80\x80//g'
}

# The lines of one section of a rendered page: from its heading (at column 0)
# to the next heading.
section() {
  awk -v heading="$2" '/^[^ ]/ { inside = ($0 == heading) } inside' <<<"$1"
}

expect() {  # expect PAGE-TEXT PAGE-NAME WHAT TEXT
  if ! grep -qF -- "$4" <<<"$1"; then
    echo "$2: $3 missing: $4" >&2
    failed=1
  fi
}

name=$(basename "$program")
if [ "$name" = oblimaru ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # No file named: the usage screen, redirected in the locale's set (UTF-8).
  # Standard input at its end ends the wait; the interpreter is one that runs
  # nothing.
  help=$(cd "$work" && LC_ALL=C.UTF-8 COMSPEC=/bin/false "$program" </dev/null |
         tr -d '\r' | tail -n +2 | sed -e 's/\xe3\x80\x80//g' -e '/^$/d')
  [ -n "$help" ] || { echo "$program shows no usage screen" >&2; exit 1; }
  for page in "${pages[@]}"; do
    text=$(render "$page")
    while IFS= read -r line; do
      expect "$text" "$page" "usage screen line" "$line"
    done <<<"$help"
  done
else
  help=$("$program" --help)
  options=$(grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" |
            sed -E 's/^[^-]+//' | sort -u)
  # Exit statuses: the numbers that begin the lines after an "exit status"
  # heading, up to the next empty line.
  statuses=$(awk 'tolower($0) ~ /exit status/ { inside = 1; next } /^$/ { inside = 0 }
                  inside && match($0, /^ *[0-9]+/) { print substr($0, RSTART, RLENGTH) + 0 }' <<<"$help")
  for page in "${pages[@]}"; do
    text=$(render "$page")
    for option in $options; do
      grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" <<<"$text" ||
        { echo "$page: option missing: $option" >&2; failed=1; }
    done
    status_text=$(section "$text" "EXIT STATUS")$(section "$text" "終了ステータス")
    for status in $statuses; do
      grep -qE "(^|[^0-9])$status([^0-9]|$)" <<<"$status_text" ||
        { echo "$page: exit status missing: $status" >&2; failed=1; }
    done
  done
fi
exit "$failed"
