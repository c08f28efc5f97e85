#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for the given number of seconds
# on a copy of its seed corpus, so that the tree stays clean. Fails when
# any target finds a crash; the crashing input is kept in the temporary
# directory it names.
#   tests/fuzz/run_fuzzers.sh [seconds]    (default 30)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
jobs=$(nproc 2>/dev/null || echo 2)
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(settings text_file dos_name listing convert_job doscmd live_fs)

instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSPOOLBRIDGE_FUZZ=ON -DSPOOLBRIDGE_SANITIZE=OFF -DBUILD_TESTING=ON \
  -DSPOOLBRIDGE_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$instrument" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

work=$(mktemp -d "${TMPDIR:-/tmp}/spoolbridge-fuzz.XXXXXX")
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp tests/fuzz/corpus/"$t"/* "$work/$t/corpus/"
  ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/${t}_fuzzer" "$work/$t/corpus" \
      -max_total_time="$seconds" -rss_limit_mb=512 -max_len=4096 \
      -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/$t/artifacts/" \
      >"$work/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
    echo "fuzz $t: ${runs:-?} runs, corpus $(ls "$work/$t/corpus" | wc -l) inputs, no crash"
  else
    failed=1
    echo "fuzz $t: FAILED (log and crashing input in $work/$t)"
    tail -n 40 "$work/$t/log"
  fi
done
if [ "$failed" -ne 0 ]; then
  exit 1
fi
rm -rf "$work"
echo "fuzzing passed"
