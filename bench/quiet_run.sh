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
# The same file with ~20 MB of entries after them: never read by the quiet run.
cp "$work/small.env" "$work/large.env"
line="*,$(printf 'x%.0s' $(seq 1 998))"
for _ in $(seq 1 20000); do printf '%s\r\n' "$line"; done >> "$work/large.env"
ls -l "$work"/*.env

hyperfine -N --warmup 20 --runs 300 \
  -n true "/bin/true" \
  -n quiet-small "$program $work/small.env" \
  -n quiet-large "$program $work/large.env" \
  --export-markdown "$work/result.md" >/dev/null
cat "$work/result.md"
