#!/usr/bin/env bash
# The lint gate (scripts/lint) fails on one planted violation of each kind:
# a line clang-format would change, a clang-tidy finding, a trailing blank.
# Each is planted alone in a copy of the tree, whose compile database is the
# given build's with the source paths moved to the copy; the copy passes
# before each plant, so each failure is the plant's.
# Usage: tests/lint_gate_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy=$work/tree
mkdir "$copy" "$work/build"
(cd "$source" && tar cf - --exclude=./build --exclude=./.git .) | tar xf - -C "$copy"
sed "s|$build|@BUILD@|g; s|$source/|$copy/|g; s|@BUILD@|$build|g" \
  "$build/compile_commands.json" >"$work/build/compile_commands.json"

code=calendar/clock_posix.cpp
text=README.md
lint() { "$copy/scripts/lint" --build "$work/build" "$code" "$text" >"$work/out" 2>&1; }
lint || { cat "$work/out"; echo "the unplanted copy does not pass"; exit 1; }

# plant KIND FILE TEXT EXPECTED: appends TEXT to FILE, expects the gate to fail
# saying EXPECTED, then puts the file back.
plant() {
  cp "$copy/$2" "$work/saved"
  printf '%s' "$3" >>"$copy/$2"
  if lint; then
    echo "$1: the gate passed a planted violation"
    exit 1
  fi
  grep -qF "$4" "$work/out" || { cat "$work/out"; echo "$1: not reported as such"; exit 1; }
  cp "$work/saved" "$copy/$2"
  echo "$1: refused"
}
plant format "$code" $'int   plantedFormat( ) ;\n' 'code should be clang-formatted'
# Formatted as clang-format would, so that only clang-tidy objects: an int
# product widened to long after it may have overflowed; a reserved name.
plant tidy "$code" $'long plantedWidening(int a, int b) { return a * b; }\n' \
  'bugprone-implicit-widening-of-multiplication-result'
plant reserved "$code" $'int __plantedReserved = 0;\n' 'clang-diagnostic-reserved-identifier'
plant blank "$text" $'a line that ends in a blank \n' '(trailing blank)'
plant cr "$text" $'a line of MS-DOS\r\n' '(CR)'
plant tab "$text" $'\ta line indented with a tab\n' '(tab)'
plant newline "$text" 'a last line without its newline' "$text: no newline at the end"
