#!/usr/bin/env bash
# Builds what the many-keys benchmark needs and runs it: every JSON reader on one object of small
# keys filling the 16 MiB cap, timed in alternating pairs with the JSON library's plain reader.
#   BENCH_JOBS   build jobs (default: the number of processors)
#   BENCH_PAIRS  pairs per reader (default 10)
# Exit status 3 when a goal is missed (a median of 500 ms or more, or a ratio above 1.25).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh many_keys_bench
exec build/bench/json/many_keys_bench
