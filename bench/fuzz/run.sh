#!/usr/bin/env bash
# Runs every fuzz target for a long time on all cores and prints executions per second and total
# executions per target. The cores are shared out among the targets; each target runs as that
# many libFuzzer workers over one corpus (copied from the committed seeds).
# FUZZ_RUNS: executions per target to reach (default 10,000,000); FUZZ_MAX_SECONDS: time limit per
# target (default 3600).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
bash tests/fuzz/build.sh || exit 1
source tests/fuzz/targets.sh
runs=${FUZZ_RUNS:-10000000}
limit=${FUZZ_MAX_SECONDS:-3600}
cores=$(nproc)
count=${#FUZZ_TARGETS[@]}
workers=$(( cores / count )); [ "$workers" -lt 1 ] && workers=1
out=build-fuzz/long
rm -rf "$out"; mkdir -p "$out" build-fuzz/artifacts
started=$(date +%s)
pids=()
for entry in "${FUZZ_TARGETS[@]}"; do
  read -r name dict <<<"$entry"
  mkdir -p "$out/$name.corpus"
  cp -r "$root/tests/fuzz/corpus/$name/." "$out/$name.corpus/"
  args=(-runs=$(( runs / workers + 1 )) -max_total_time="$limit" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$root/build-fuzz/artifacts/$name-")
  [ "$dict" != "-" ] && args+=(-dict="$root/tests/fuzz/dict/$dict")
  for w in $(seq 1 "$workers"); do
    ( cd "$out" && "$root/build-fuzz/tests/fuzz/$name" "${args[@]}" -seed="$w$RANDOM" "$name.corpus" \
        >"$name.$w.log" 2>&1; echo $? >"$name.$w.rc" ) &
    pids+=($!)
  done
done
wait "${pids[@]}"
elapsed=$(( $(date +%s) - started ))
printf '%-20s %14s %14s %8s %s\n' target executions exec/s seconds result
bad=0
for entry in "${FUZZ_TARGETS[@]}"; do
  read -r name dict <<<"$entry"
  total=0; rate=0; secs=0; result=ok
  for w in $(seq 1 "$workers"); do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.$w.log" | tail -1)
    r=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$name.$w.log" | tail -1)
    t=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$out/$name.$w.log" | grep -o '[0-9]* second' | grep -o '[0-9]*' | tail -1)
    total=$(( total + ${n:-0} )); rate=$(( rate + ${r:-0} ))
    [ "${t:-0}" -gt "$secs" ] && secs=${t:-0}
    [ "$(cat "$out/$name.$w.rc")" != 0 ] && result="FAILED (see $out/$name.$w.log)" && bad=1
  done
  printf '%-20s %14d %14d %8d %s\n' "$name" "$total" "$rate" "$secs" "$result"
done
echo "all targets: ${elapsed}s wall, $workers workers per target"
exit $bad
