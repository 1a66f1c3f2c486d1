#!/usr/bin/env bash
# The quiet run on a real terminal (tmux, 80 x 25), where the console asks the
# terminal for the cursor, against /bin/true, side by side in one hyperfine run.
# Usage: bench/quiet_run_terminal.sh [path/to/oblimaru]   (needs hyperfine, tmux)
set -euo pipefail
program=$(realpath "${1:-build/ci/driver/oblimaru}")
work=$(mktemp -d)
socket="oblimaru-bench-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
printf '%s\r\n00\r\n*,true\r\n' "$(date +%Y-%m-%d)" > "$work/today.env"
tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 \
  "hyperfine -N --output=inherit --warmup 20 --runs 300 -n true /bin/true \
     -n quiet-terminal '$program $work/today.env' \
     --export-markdown $work/result.md > $work/log 2>&1; touch $work/done"
while [ ! -e "$work/done" ]; do sleep 0.5; done
cat "$work/result.md"
