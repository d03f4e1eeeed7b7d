#!/bin/sh
# Builds the fuzz harnesses with clang (libFuzzer, address and undefined-behaviour sanitizers)
# and runs each for a while over its corpus, seeded by tests/fuzz/make-seeds.sh.
# usage: scripts/fuzz.sh [SECONDS [BUILD_DIR [HARNESS...]]]   (default 300 s each, build/fuzz, all)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-300}
build=${2:-build/fuzz}
[ $# -gt 2 ] && shift 2 && harnesses="$*" || harnesses="PackageStream Package Catalog Store Tokens Zip Patch"

cmake -S tests/fuzz/clang -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$build" -j"${MOX_FUZZ_JOBS:-8}" >/dev/null
sh tests/fuzz/make-seeds.sh "$build/seeds" "$build/updtool"

failed=""
for h in $harnesses; do
  corpus=$build/corpus/$h
  mkdir -p "$corpus"
  log=$build/fuzz_$h.log
  # New inputs go to the corpus; a crash leaves its input beside the log.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$build/fuzz_$h" -max_total_time="$seconds" -timeout=20 \
       -rss_limit_mb=2048 -artifact_prefix="$build/crash-$h-" -print_final_stats=1 \
       "$corpus" "$build/seeds/$h" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$h: $runs executions in $seconds s, no fault"
  else
    echo "$h: FAULT, see $log"
    tail -30 "$log"
    failed="$failed $h"
  fi
done
[ -z "$failed" ] || { echo "FAILED:$failed"; exit 1; }
