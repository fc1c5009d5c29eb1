#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan in build-fuzz/, replays
# every seed of every target, then fuzzes each target for a fixed time (as many targets at
# once as there are processors) and prints its executions per second and corpus size. New
# inputs go to build-fuzz/corpus/<target>/ (the seeds in fuzz/corpus/ stay as they are); a
# crash leaves its input in build-fuzz/crashes/ and fails the run.
#   fuzz/run-fuzzers.sh                      5 seconds per target
#   fuzz/run-fuzzers.sh --seconds 600        a longer run
#   fuzz/run-fuzzers.sh --seconds 60 signed_feed png_input
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
seconds=5
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for folder in "$source"/fuzz/corpus/*/; do targets+=("$(basename "$folder")"); done
fi

build="$source/build-fuzz"
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Coverage instrumentation everywhere; libFuzzer's main only in the fuzz targets.
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DKESTRELYN_SANITIZE=address,undefined -DKESTRELYN_FUZZ=ON \
    -DKESTRELYN_BUILD_TESTS=OFF -DKESTRELYN_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --parallel "$(nproc)" --target kestrelyn_fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$source/tools/setup/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/crashes"

# One target: its seeds once, then the time budget from the seeds and what earlier runs
# found. Leaves its table row, or FAILED, in <build>/fuzz-<name>.result.
fuzz_one() {
  local name=$1
  local program="$build/fuzz/fuzz_$name" seeds="$source/fuzz/corpus/$name" work="$build/corpus/$name"
  local log="$build/fuzz-$name.log" result="$build/fuzz-$name.result"
  mkdir -p "$work"
  local options=(-timeout=10 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1
                 "-artifact_prefix=$build/crashes/$name-")
  [ -f "$source/fuzz/dictionaries/$name.dict" ] && options+=("-dict=$source/fuzz/dictionaries/$name.dict")
  if ! "$program" "${options[@]}" -runs=0 "$seeds" >"$log" 2>&1 ||
     ! "$program" "${options[@]}" "-max_total_time=$seconds" "$work" "$seeds" >>"$log" 2>&1; then
    echo FAILED >"$result"
    return
  fi
  local rate count
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  count=$(find "$seeds" -type f | wc -l)
  printf '%-22s %8d %10s %8d\n' "$name" "$count" "${rate:-?}" "$(( count + $(find "$work" -type f | wc -l) ))" >"$result"
}

# As many targets at a time as there are processors.
running=0
for name in "${targets[@]}"; do
  rm -f "$build/fuzz-$name.result"
  fuzz_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
printf '%-22s %8s %10s %8s\n' target seeds "execs/s" corpus
for name in "${targets[@]}"; do
  result=$(cat "$build/fuzz-$name.result" 2>/dev/null || echo FAILED)
  if [ "$result" = FAILED ]; then
    failed+=("$name")
    echo "fuzz_$name FAILED, see $build/fuzz-$name.log:" >&2
    grep -E 'ERROR|SUMMARY|violated|Test unit written' "$build/fuzz-$name.log" | head -5 >&2 || true
  else
    echo "$result"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}" >&2
  exit 1
fi
