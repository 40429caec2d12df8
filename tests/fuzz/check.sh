#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a short time over its committed seeds, all at once.
# A crash, a leak or a sanitizer report fails the run; the input that did it is printed (hex and
# base64) and kept under build-fuzz/artifacts/.
# FUZZ_SECONDS: time per target (default 20); FUZZ_JOBS: targets run at a time (default: all).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
bash tests/fuzz/build.sh || exit 1
source tests/fuzz/targets.sh
seconds=${FUZZ_SECONDS:-20}
out=build-fuzz/brief
rm -rf "$out"
mkdir -p "$out/tmp" build-fuzz/artifacts
jobs=${FUZZ_JOBS:-${#FUZZ_TARGETS[@]}}
for entry in "${FUZZ_TARGETS[@]}"; do
  read -r name dict <<<"$entry"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  mkdir -p "$out/$name.corpus"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$root/build-fuzz/artifacts/$name-")
  [ "$dict" != "-" ] && args+=(-dict="$root/tests/fuzz/dict/$dict")
  # Temporary files of the targets stay in the output folder, even when a run ends in a crash.
  ( cd "$out" && TMPDIR="$root/$out/tmp" "$root/build-fuzz/tests/fuzz/$name" "${args[@]}" "$name.corpus" "$root/tests/fuzz/corpus/$name" \
      >"$name.log" 2>&1; echo $? >"$name.rc" ) &
done
wait
passed=0; failed=0
for entry in "${FUZZ_TARGETS[@]}"; do
  read -r name dict <<<"$entry"
  rc=$(cat "$out/$name.rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -1)
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    echo "fuzz $name: ok, ${runs:-?} executions in ${seconds}s"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FAILED (exit $rc)"
    tail -n 60 "$out/$name.log"
    for f in build-fuzz/artifacts/"$name"-*; do
      [ -f "$f" ] || continue
      echo "crashing input $f ($(stat -c %s "$f") bytes):"
      head -c 4096 "$f" | od -A x -t x1z | head -n 80
      echo "base64: $(head -c 65536 "$f" | base64 -w0)"
    done
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
