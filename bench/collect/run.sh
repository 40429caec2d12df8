#!/usr/bin/env bash
# Builds the collection benchmark, installs playwright-core and prints the program's and
# playwright-core's totals and overheads for one full ask (about 22 s per ask and side).
# Usage: run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/build.sh >/dev/null
bash bench/cdp/install-playwright.sh
build/bench/collect/collect_bench "${1:-3}"
