#!/usr/bin/env bash
# Peak memory of reading one big DevTools message through the WebSocket client and parsing it as
# the page session does, in sizes of the message (goal: at most 2.2 for both steps together), for
# a few sizes, sent in one frame and in 64 fragments; and the same message ending with one odd
# value (a lone surrogate escape, an integer of 2^64), which must cost what the plain one costs:
# the same goal, and its parse within twice the plain message's parse time plus 100 ms. Then against
# a real headless Chromium, a 100 MiB string evaluated plain, ending with a Chinese character and
# ending with a lone surrogate: at most 2.5 string sizes at the peak for each, and the surrogate's call
# within 1.5 times the Chinese one's (both are two-byte strings inside the browser, which sends those
# more slowly; to the reader the Chinese one is a plain reply).
# Exits 3 when a figure misses its goal, 1 when a run fails.
# Usage: memory.sh [MiB...] (default: 64 256 511, the last just under the 512 MiB cap).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/lib/build.sh ws_memory_bench evaluate_memory_bench
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(64 256 511)
missed=0

# judge LINE PEAK-FIGURE PEAK-GOAL TIME-FIGURE PLAIN-TIME TIME-FACTOR TIME-SLACK-MS: prints the line
# and what it misses; a plain run (PLAIN-TIME empty) sets plain_time for the runs after it.
judge() {
  echo "$1"
  local verdict
  verdict=$(/usr/bin/python3 -c '
import json, sys
figures, peak, peak_goal, time, plain, factor, slack = sys.argv[1:]
figures = json.loads(figures)
if figures[peak] > float(peak_goal):
    print(f"  above the goal of {peak_goal} sizes of the message")
if plain and figures[time] > float(factor) * float(plain) + float(slack):
    print(f"  {time} above {factor} times the plain run'"'"'s ({float(plain):.0f}) plus {slack}")
' "$@")
  [ -z "$verdict" ] || { echo "$verdict"; missed=3; }
  [ -n "$5" ] || plain_time=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$4")
}

for mib in "${sizes[@]}"; do
  plain_time=
  for run in "1 plain" "64 plain" "1 surrogate" "1 wide_integer"; do
    read -r fragments odd <<<"$run"
    line=$(build/bench/cdp/ws_memory_bench "$mib" "$fragments" "$odd") || exit 1
    judge "$line" read_and_parse_peak_x 2.2 parse_ms "$plain_time" 2 100
  done
done

line=$(build/bench/cdp/evaluate_memory_bench 100 plain) || exit 1
judge "$line" peak_x 2.5 evaluate_ms "" 1.5 0
plain_time=
for odd in two_byte surrogate; do
  line=$(build/bench/cdp/evaluate_memory_bench 100 "$odd") || exit 1
  judge "$line" peak_x 2.5 evaluate_ms "$plain_time" 1.5 0
done
exit $missed
