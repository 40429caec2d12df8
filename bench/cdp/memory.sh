#!/usr/bin/env bash
# Peak memory of reading one big DevTools message through the WebSocket client and parsing it as
# the page session does, in sizes of the message (goal: at most 2.2 for both steps together), for
# a few sizes, sent in one frame and in 64 fragments. Exits 1 when a figure misses the goal.
# Usage: memory.sh [MiB...] (default: 64 256 511, the last just under the 512 MiB cap).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh ws_memory_bench
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 256 511)
missed=0
for mib in "${sizes[@]}"; do
  for fragments in 1 64; do
    line=$(build/bench/cdp/ws_memory_bench "$mib" "$fragments")
    echo "$line"
    /usr/bin/python3 -c 'import json,sys; sys.exit(json.loads(sys.argv[1])["read_and_parse_peak_x"] > 2.2)' "$line" ||
      { echo "  above the goal of 2.2 message sizes"; missed=1; }
  done
done
exit $missed
