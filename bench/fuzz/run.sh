#!/usr/bin/env bash
# Runs fuzz targets for a long time and prints executions per second and total executions per
# target. Each target runs as one libFuzzer process over its own corpus (copied from the committed
# seeds) until it reaches FUZZ_RUNS executions, a finding or the time limit; FUZZ_JOBS processes
# run at a time, the next target starting as soon as one ends. A run that found nothing passes,
# also when it ended at the time limit: the table says how many executions it reached.
# Arguments: the targets to run (default: every target in tests/fuzz/targets.sh).
# FUZZ_RUNS: executions per target (default 10,000,000); FUZZ_MAX_SECONDS: time limit per target
# (default 3600); FUZZ_JOBS: processes at a time (default: the number of cores); FUZZ_NICE: their
# niceness (default 0); FUZZ_OUT: the output folder (default build-fuzz/long); BENCH_JOBS: compile
# jobs of the build, which builds only the chosen targets (default: the number of cores).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
source tests/fuzz/targets.sh
runs=${FUZZ_RUNS:-10000000}
limit=${FUZZ_MAX_SECONDS:-3600}
jobs=${FUZZ_JOBS:-$(nproc)}
niceness=${FUZZ_NICE:-0}
out=${FUZZ_OUT:-build-fuzz/long}
case "$out" in /*) ;; *) out="$root/$out" ;; esac
chosen=("$@")
[ ${#chosen[@]} -eq 0 ] && for entry in "${FUZZ_TARGETS[@]}"; do chosen+=("${entry%% *}"); done

report() {
  printf '%-20s %14s %10s %8s %s\n' target executions exec/s seconds result
  local bad=0 name log n r t rc result
  for name in "${chosen[@]}"; do
    log="$out/$name.log"
    [ -f "$log" ] || continue
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    r=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    t=$(cat "$out/$name.seconds" 2>/dev/null)
    [ -z "$t" ] && t=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o '[0-9]* second' | grep -o '[0-9]*' | tail -1)
    # A run still going: its latest progress line.
    [ -z "$n" ] && n=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    [ -z "$r" ] && r=$(grep -o 'exec/s: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    rc=$(cat "$out/$name.rc" 2>/dev/null)
    result=ok
    if [ -z "$rc" ]; then
      result="running"; bad=1
    elif [ "$rc" = 72 ] && grep -q 'run interrupted' "$log"; then
      result="interrupted (SIGINT)"; bad=1
    elif [ "$rc" != 0 ]; then
      result="FAILED (see $log)"; bad=1
    elif [ "${n:-0}" -eq 0 ]; then
      result="FAILED: no executions (see $log)"; bad=1
    elif [ "${n:-0}" -lt "$runs" ]; then
      result="ok, nothing found in ${n:-0} executions (time limit)"
    fi
    printf '%-20s %14d %10d %8d %s\n' "$name" "${n:-0}" "${r:-0}" "${t:-0}" "$result"
  done
  return $bad
}
# FUZZ_REPORT_ONLY=1: only the table of the runs in the output folder.
if [ -n "${FUZZ_REPORT_ONLY:-}" ]; then report; exit; fi

FUZZ_BUILD_JOBS=${BENCH_JOBS:-$(nproc)} bash tests/fuzz/build.sh "${chosen[@]}" || exit 1
rm -rf "$out"; mkdir -p "$out/tmp" build-fuzz/artifacts
started=$(date +%s)
run_one() {
  local name=$1 dict=$2
  mkdir -p "$out/$name.corpus"
  cp -r "$root/tests/fuzz/corpus/$name/." "$out/$name.corpus/"
  local args=(-runs="$runs" -max_total_time="$limit" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$root/build-fuzz/artifacts/$name-")
  [ "$dict" != "-" ] && args+=(-dict="$root/tests/fuzz/dict/$dict")
  # Temporary files of the targets stay in the output folder, even when a run ends in a crash.
  local begun=$(date +%s)
  ( cd "$out" && TMPDIR="$out/tmp" nice -n "$niceness" "$root/build-fuzz/tests/fuzz/$name" "${args[@]}" "$name.corpus" \
      >"$name.log" 2>&1; echo $? >"$name.rc" )
  echo $(( $(date +%s) - begun )) >"$out/$name.seconds"
}
for name in "${chosen[@]}"; do
  dict=-
  for entry in "${FUZZ_TARGETS[@]}"; do
    read -r n d <<<"$entry"
    [ "$n" = "$name" ] && dict=$d
  done
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$name" "$dict" &
done
wait
elapsed=$(( $(date +%s) - started ))

report; bad=$?
echo "all: ${elapsed}s wall, $jobs processes at a time"
exit $bad
