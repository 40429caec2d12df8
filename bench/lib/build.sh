#!/usr/bin/env bash
# Configures build/ as scripts/build.sh does and builds only the targets named, with BENCH_JOBS
# compile jobs (default: the number of cores).
#   bench/lib/build.sh TARGET...
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || { echo "usage: bench/lib/build.sh TARGET..." >&2; exit 2; }
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${BENCH_JOBS:-$(nproc)}" --target "$@"
