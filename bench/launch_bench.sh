#!/usr/bin/env bash
# The cost of launching: 20 commands `true` through launchCommand (each one
# /bin/sh -c true, as without COMSPEC) against a shell loop running `sh -c true`
# 20 times; aim: a ratio of at most 1.1. Given the built program as well, also
# a whole run of an environment file with 20 daily entries `true` against the
# same loop. Run by hand; needs hyperfine.
# Usage: bench/launch_bench.sh [BUILD-DIR [path/to/oblimaru]]
#   BUILD-DIR: a configured build directory (default build/ci); launch_bench is
#   built there first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/ci}")
program=${2:-}
runs=${RUNS:-100}

cmake --build "$build" --target launch_bench >/dev/null
bench="$build/bench/launch_bench"
# Without COMSPEC the interpreter is /bin/sh, the same as the loop's.
unset COMSPEC

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
loop='i=0; while [ $i -lt 20 ]; do sh -c true; i=$((i+1)); done'

hyperfine -N --warmup 5 --runs "$runs" \
  -n sh-loop "sh -c '$loop'" \
  -n launchCommand "$bench 20 true" \
  --export-markdown "$work/launch.md" >/dev/null
cat "$work/launch.md"

if [[ -n "$program" ]]; then
  program=$(realpath "$program")
  # Recorded long ago, earliest hour 00: every run is the day's first. Each
  # timed run starts from this copy, since the run records today's date.
  {
    printf '2000-01-01\r\n00\r\n'
    for _ in $(seq 20); do printf '*,true\r\n'; done
  } > "$work/template.env"
  echo
  hyperfine -N --warmup 5 --runs "$runs" \
    -n sh-loop "sh -c '$loop'" \
    -n oblimaru-20-entries --prepare "cp $work/template.env $work/run.env" \
    "$program $work/run.env" \
    --export-markdown "$work/program.md" >/dev/null
  cat "$work/program.md"
fi
