#!/usr/bin/env bash
# Builds and runs the shell benchmark under a virtual X server and its own D-Bus session.
#   bench/shell/run.sh [runs]     (default 5 runs of each side)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/build.sh
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- build/bench/shell/shell_bench "${1:-5}"
