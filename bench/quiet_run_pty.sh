#!/usr/bin/env bash
# The quiet run on a pseudo-terminal that answers the cursor query after
# 20 ms, after 50 ms, or never, against /bin/true on the same terminal and
# against the same program redirected, in one run (bench/pty_quiet_bench.cpp).
# Builds the release configuration without the tests and installs it into a
# temporary prefix, as installed_quiet_run.sh does; OTHER-OBLIMARU (another
# build) is timed beside it.
# Usage: bench/quiet_run_pty.sh [OTHER-OBLIMARU]   (RUNS, default 100; needs c++)
set -euo pipefail
cd "$(dirname "$0")/.."
other=${1:-}
[ -z "$other" ] || other=$(realpath "$other")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build/bench-installed

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
cmake --build "$build" -j6 >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
cmake --install "$build" --prefix "$work/prefix" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
c++ -std=c++20 -O2 -o "$work/pty_quiet_bench" bench/pty_quiet_bench.cpp

printf '%s\r\n00\r\n*,true\r\n' "$(date +%Y-%m-%d)" >"$work/daily.env"
uptime
"$work/pty_quiet_bench" "$work/daily.env" "$work/prefix/bin/oblimaru" ${other:+"$other"}
