#!/usr/bin/env bash
# The installed program's quiet run (today already recorded, output
# redirected: every login but the day's first) against /bin/true and, when
# given, another build of oblimaru, side by side in one hyperfine run. Builds
# the release configuration without the tests, installs it into a temporary
# prefix and times the installed program, as a user's machine runs it.
# Beside them, bench/quiet_floor.c: a plain C program making the same system
# calls, the floor of what the program could reach.
# Usage: bench/installed_quiet_run.sh [OTHER-OBLIMARU]   (needs hyperfine, cc)
# RUNS (default 1000) sets the runs of each command; CORE (a CPU number)
# pins hyperfine and every command it starts to that core (taskset), which
# keeps a busy machine's scheduling out of the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
other=${1:-}
[ -z "$other" ] || other=$(realpath "$other")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build/bench-installed

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
cmake --build "$build" -j8 >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
installed=$work/prefix/bin/oblimaru
cc -O2 -o "$work/quiet_floor" bench/quiet_floor.c

printf '%s\r\n00\r\n*,true\r\n' "$(date +%Y-%m-%d)" >"$work/daily.env"
ls -l "$installed" ${other:+"$other"}
commands=(-n true /bin/true -n installed "$installed $work/daily.env"
  -n floor "$work/quiet_floor $work/daily.env")
[ -z "$other" ] || commands+=(-n other "$other $work/daily.env")
pin=()
[ -z "${CORE:-}" ] || pin=(taskset -c "$CORE")
uptime
"${pin[@]}" hyperfine -N --warmup 100 --runs "${RUNS:-1000}" "${commands[@]}" \
  --export-markdown "$work/result.md" >/dev/null
cat "$work/result.md"
