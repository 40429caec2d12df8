#!/usr/bin/env bash
# Builds what the store benchmarks need and runs them: the record commands on histories of 20,000
# and 100,000 records, and v2_read_file on a 2000-row xlsx beside Python's zipfile + XML reading
# of it. Every figure is a ratio to its floor, from program and floor timed in alternating pairs.
#   BENCH_JOBS   build jobs (default: the number of processors)
#   BENCH_PAIRS  pairs per figure (default 10)
#   BENCH_ONLY   time only the commands whose figure names contain this text
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${BENCH_JOBS:-$(nproc)}" --target store_bench read_file_bench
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
