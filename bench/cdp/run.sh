#!/usr/bin/env bash
# Builds the benchmark, installs playwright-core and prints, for each step, our time, playwright's
# time and their ratio (ours / playwright: below 1 means we are faster). Usage: run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="${1:-5}"
bash scripts/build.sh >/dev/null
bash bench/cdp/install-playwright.sh
ours="$(build/bench/cdp/cdp_bench "$rounds" 2>/dev/null)"
theirs="$(node bench/cdp/playwright_bench.js "$rounds" 2>/dev/null)"
node -e '
  const ours = JSON.parse(process.argv[1]), pw = JSON.parse(process.argv[2]);
  console.log(`median of ${ours.rounds} rounds, milliseconds`);
  console.log("step".padEnd(18) + "vantorel".padStart(10) + "playwright".padStart(12) + "ratio".padStart(8));
  for (const step of ["launch_to_alive", "connect", "evaluate", "screenshot"]) {
    const a = ours[step], b = pw[step];
    console.log(step.padEnd(18) + a.toFixed(2).padStart(10) + b.toFixed(2).padStart(12) + (a / b).toFixed(2).padStart(8));
  }' "$ours" "$theirs"
