#!/usr/bin/env bash
# Peak memory of reading one big DevTools message through the WebSocket client and parsing it as
# the page session does, in sizes of the message (goal: at most 2.2 for both steps together), for
# a few sizes, sent in one frame and in 64 fragments; and the same message ending with one odd
# value (a lone surrogate escape, an integer of 2^64), which must cost what the plain one costs:
# the same goal, and its parse within twice the plain message's parse time plus 100 ms.
# Exits 3 when a figure misses its goal, 1 when a run fails.
# Usage: memory.sh [MiB...] (default: 64 256 511, the last just under the 512 MiB cap).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh ws_memory_bench
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 256 511)
missed=0
for mib in "${sizes[@]}"; do
  plain_ms=
  for run in "1 plain" "64 plain" "1 surrogate" "1 wide_integer"; do
    read -r fragments odd <<<"$run"
    line=$(build/bench/cdp/ws_memory_bench "$mib" "$fragments" "$odd") || exit 1
    echo "$line"
    [ -n "$plain_ms" ] || plain_ms=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])["parse_ms"])' "$line")
    verdict=$(/usr/bin/python3 - "$line" "$plain_ms" <<'EOF'
import json, sys
figures, plain_ms = json.loads(sys.argv[1]), float(sys.argv[2])
if figures["read_and_parse_peak_x"] > 2.2:
    print("  above the goal of 2.2 message sizes")
elif figures["odd_value"] != "plain" and figures["parse_ms"] > 2 * plain_ms + 100:
    print(f"  its parse took more than twice the plain message's ({plain_ms:.0f} ms) plus 100 ms")
EOF
    )
    [ -z "$verdict" ] || { echo "$verdict"; missed=3; }
  done
done
exit $missed
