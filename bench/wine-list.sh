#!/usr/bin/env bash
# Under Wine: the win32 dialog's list with 10,000 and 100,000 updates on offer (bench/winlist):
# from start-up until the filled list is drawn, at most 1 s for 10,000 rows and 5 s for 100,000,
# and one tick on the last row, drawn, at most 50 ms at 10,000 rows; the times are the process's
# own (start-up to drawn list, the tick), medians of RUNS interleaved rounds of whole processes,
# beside the processes' whole times and those of the same dialog with one row (printed). Builds
# the win32 preset; starts Xvfb and a Wine prefix of its own unless DISPLAY and WINEPREFIX are set.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j6 --target winlist_bench >/dev/null
bench=$PWD/build/win32/bench/winlist/winlist_bench.exe
bench_scratch bench-wine-list
work=$WORK

trap bench_unwine EXIT
bench_wine

bench_list_run() { wine "$bench" "$1" "Z:$work"; }
echo "win32 dialog list under Wine, $RUNS interleaved rounds, scratch $work"
wine "$bench" 1 "Z:$work" >/dev/null   # warm: Wine's own libraries in the cache
bench_list_rounds "$RUNS" 1 10000 100000
bench_ratio "list shown, 10,000 rows / 1 s" shown10000 limit 1 "$(bench_median ${LOADS[10000]})" 1000
bench_ratio "list shown, 100,000 rows / 5 s" shown100000 limit 1 "$(bench_median ${LOADS[100000]})" 5000
bench_ratio "one tick, 10,000 rows / 50 ms" tick10000 limit 1 "$(bench_median ${TICKS[10000]})" 50
awk -v a="$(bench_median ${WHOLE[100000]})" -v b="$(bench_median ${WHOLE[1]})" \
  'BEGIN { printf "%-46s 100000 %9.3f ms / 1 row %9.3f ms = %6.3f (printed)\n", "whole process, 100,000 rows / 1 row", a, b, a / b }'
exit $FAILED
