#!/usr/bin/env bash
# Builds the benchmark, installs playwright-core and runs the program's DevTools client and
# playwright-core alternately, one round each per pair (default 10 pairs), on the same Chromium.
# For each step it prints both medians and the per-pair ratio (ours / playwright: below 1 means we
# are faster); beside it the program's launch against an outside 5 ms poll of the DevTools port
# started at the same moment (the program's own cost on top of Chromium's start; goal <= 1.05).
# Goal for the launch against playwright-core: <= 1.5. The program sees the port the moment it
# opens; the gap is Chromium's start with the program's command line, whose start page about:blank
# opens a window and its tab before the port answers, where playwright-core starts with
# --no-startup-window (bench/cdp/launch_switches.py: that switch alone takes 0.6 of the program's
# start; each of playwright-core's other switches is within the noise). Exits 3 when a goal is missed.
# Usage: run.sh [pairs]; BENCH_JOBS: compile jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh cdp_bench
bash bench/cdp/install-playwright.sh
exec /usr/bin/python3 bench/lib/pairs.py --pairs "${1:-10}" --names vantorel,playwright \
  --within launch_to_alive/port_ready:1.05 \
  --compare launch_to_alive:1.5 --compare connect --compare evaluate --compare screenshot \
  "build/bench/cdp/cdp_bench 1" "node bench/cdp/playwright_bench.js 1"
