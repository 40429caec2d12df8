#!/usr/bin/env bash
# Builds and runs the many-keys benchmark: every JSON reader on a 16 MiB object of small keys.
#   bench/json/run.sh [runs]     (default 7 runs of each reader)
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/build.sh
exec build/bench/json/many_keys_bench "${1:-7}"
