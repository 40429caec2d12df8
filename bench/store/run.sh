#!/usr/bin/env bash
# Builds what the store benchmarks need and runs them: the record commands on histories of 20,000,
# 100,000 and 300,000 records, and v2_read_file on a 2000-row xlsx beside Python's zipfile + XML reading
# of it. Every figure is a ratio to its floor, from program and floor timed in alternating pairs.
#   BENCH_JOBS   build jobs (default: the number of processors)
#   BENCH_PAIRS  pairs per figure (default 10)
#   BENCH_ONLY   time only the commands whose figure names contain this text
# Exit status 3 when a goal is missed: the first call of every command (a fresh process, which
# builds the index) within 1.5 times its floor (a cat of the file for the readers and the append);
# the first and the repeated export within twice their floor; the resident memory after an export
# within 20 MiB of before; a repeated v2_add_record within 5 ms.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh store_bench read_file_bench
status=0
for n in 20000 100000 300000; do
  echo "== $n records"
  build/bench/store/store_bench "$n" || status=$?
  echo
done
echo "== v2_read_file, 2000-row xlsx"
xlsx="$(mktemp -d)/bench.xlsx"
build/bench/store/read_file_bench "$xlsx"
/usr/bin/python3 bench/store/read_xlsx_peer.py "$xlsx"
rm -rf "$(dirname "$xlsx")"
exit "$status"
