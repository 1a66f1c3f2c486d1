#!/usr/bin/env bash
# Whole-process timing of the quiet run (today already recorded, banner only,
# output redirected) against /bin/true, side by side in one hyperfine run, and
# the quiet run on a 20 MB environment file against a 100-byte one.
# Usage: bench/quiet_run.sh [path/to/oblimaru]   (needs hyperfine)
set -euo pipefail
program=${1:-build/ci/driver/oblimaru}
program=$(realpath "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

today=$(date +%Y-%m-%d)
printf '%s\r\n00\r\n*,true\r\n' "$today" > "$work/small.env"
{
  printf '%s\r\n00\r\n' "$today"
  # ~20 MB of entries after the date: never read by the quiet run.
  head -c 20000000 /dev/zero | tr '\0' 'x' | fold -w 1000 | sed 's/^/*,/; s/$/\r/'
} > "$work/large.env"
ls -l "$work"/*.env

hyperfine -N --warmup 20 --runs 300 \
  -n true "/bin/true" \
  -n quiet-small "$program $work/small.env" \
  -n quiet-large "$program $work/large.env" \
  --export-markdown "$work/result.md" >/dev/null
cat "$work/result.md"
