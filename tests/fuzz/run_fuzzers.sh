#!/usr/bin/env bash
# Runs each fuzz target of a KELPIE_FUZZ build for a bounded time, one after the other, from the seed
# corpora (made afresh) plus what earlier runs kept. Crashes, hangs and sanitizer reports are written to
# BUILD/fuzz-artifacts/ and fail the run.
#
#   run_fuzzers.sh BUILD SECONDS [TARGET...]      (environment: FUZZ_RUNS caps executions per target,
#                                                  FUZZ_JOBS runs that many targets at once, default 1,
#                                                  FUZZ_SEED fixes the mutations, default 0: random)
set -uo pipefail
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(segy_reader jp2_boxes document_text codec_options raw_image decode verify region_splice)
runs=${FUZZ_RUNS:--1}
seed=${FUZZ_SEED:-0}
jobs=${FUZZ_JOBS:-1}
here=$(cd "$(dirname "$0")" && pwd)
shared=${KELPIE_SHARED_DATA:-$here/../../../shared/data}

"$build/bin/fuzz_seed_corpus" "$build/fuzz-seeds" "$shared/segy" || exit 1
mkdir -p "$build/fuzz-artifacts"

run_one() {
  local t=$1
  mkdir -p "$build/fuzz-corpus/$t"
  # The first folder receives new inputs; seeds and recorded regressions are read only.
  local dirs=("$build/fuzz-corpus/$t" "$build/fuzz-seeds/$t")
  [ -d "$here/regressions/$t" ] && dirs+=("$here/regressions/$t")
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -runs="$runs" -seed="$seed" -timeout=25 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
    "${dirs[@]}" >"$build/fuzz-$t.log" 2>&1
  local rc=$?
  local stats
  stats=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build/fuzz-$t.log" | tail -1)
  if [ $rc -eq 0 ]; then
    echo "fuzz $t: ok  $stats"
  else
    echo "fuzz $t: FAILED (exit $rc), see $build/fuzz-$t.log"
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/fuzz-$t.log" | head -5
  fi
  return $rc
}

failed=0
running=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
done
while [ $running -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done
echo "fuzz: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ $failed -eq 0 ]
