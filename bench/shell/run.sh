#!/usr/bin/env bash
# Builds the shell benchmark and runs the program and a bare WebKitGTK window alternately (default
# 10 pairs) under a virtual X server and its own D-Bus session; the verdict of each figure is the
# median of its per-pair ratios.
# Usage: run.sh [pairs]; BENCH_JOBS: compile jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh shell_bench
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  /usr/bin/python3 bench/lib/pairs.py --pairs "${1:-10}" --names program,bare \
  --compare start_ms:1.10 --compare pss_mib:1.10 --compare call_ms:1.20 --show boot_ms \
  "build/bench/shell/shell_bench program" "build/bench/shell/shell_bench bare"
