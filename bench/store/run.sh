#!/usr/bin/env bash
# Builds and runs the store benchmark on histories of 20,000 and 100,000 records.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/build.sh
for n in 20000 100000; do
  echo "== $n records"
  build/bench/store/store_bench "$n"
  echo
done
