#!/usr/bin/env bash
# Builds only the collection benchmark, installs playwright-core and runs whole asks with the real
# waits in pairs (the program's, then playwright-core's, on the same browser and platform page,
# going round the six platforms), about 45 s a pair. Prints each step's median on both sides, the
# overheads, the slow tail, the per-pair overhead ratios overall and per platform, the load average
# before and after, and the verdict (exit 3 when a goal is missed). The tail goal is judged over 30
# pairs: run.sh 30.
# Usage: run.sh [pairs (default 12)] [file for the raw figures as JSON]
# BENCH_JOBS: compile jobs for the build (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh collect_bench >/dev/null
bash bench/cdp/install-playwright.sh
build/bench/collect/collect_bench "${1:-12}" "${2:-}"
