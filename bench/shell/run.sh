#!/usr/bin/env bash
# Builds the shell benchmark and runs it under a virtual X server and its own D-Bus session, each
# comparison in alternated pairs after one uncounted warm-up pair; the verdict of each figure is the
# median of its per-pair ratios.
#   1. the program against a bare WebKitGTK window showing the same page: first contentful paint,
#      load event, memory, bridge calls;
#   2. with a history of N records, the day's first start (the daily backup is due) against a later
#      start of the same day, for each N of HISTORY_RECORDS (default 100000).
# Usage: run.sh [pairs] (default 20); BENCH_JOBS: compile jobs (default: the number of cores).
# Exit status: 0 when every goal is met, 3 when one is missed, 1 when a run fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh shell_bench
pairs="${1:-20}"
in_display() { xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$@"; }
bench=build/bench/shell/shell_bench
status=0
run() {
  local code=0
  in_display /usr/bin/python3 bench/lib/pairs.py --pairs "$pairs" --warmup 1 "$@" || code=$?
  if [ "$code" -eq 3 ]; then status=3; elif [ "$code" -ne 0 ]; then exit 1; fi
}
echo "== the program against a bare WebKitGTK window"
run --names program,bare --compare fcp_ms:1.05 --compare start_ms:1.10 --compare pss_mib:1.10 \
  --compare call_ms:1.20 --show boot_ms "$bench program" "$bench bare"
for records in ${HISTORY_RECORDS:-100000}; do
  echo "== $records records: the day's first start against a later start of the same day"
  run --names first,later --compare fcp_ms:1.05 --compare start_ms:1.05 \
    "$bench first-start $records" "$bench later-start $records"
done
exit "$status"
