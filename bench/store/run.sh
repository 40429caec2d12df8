#!/usr/bin/env bash
# Builds and runs the store benchmarks: the record commands on histories of 20,000 and 100,000
# records, and v2_read_file on a 2000-row xlsx beside Python's zipfile + XML reading of it.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/build.sh
for n in 20000 100000; do
  echo "== $n records"
  build/bench/store/store_bench "$n"
  echo
done
echo "== v2_read_file, 2000-row xlsx"
xlsx="$(mktemp -d)/bench.xlsx"
build/bench/store/read_file_bench "$xlsx"
/usr/bin/python3 bench/store/read_xlsx_peer.py "$xlsx"
rm -rf "$(dirname "$xlsx")"
