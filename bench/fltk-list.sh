#!/usr/bin/env bash
# Under Xvfb: the FLTK dialog's list with 10,000 and 100,000 updates on offer (bench/fltklist):
# from start-up until the filled list is drawn, at most 100 ms for 10,000 rows and 1 s for
# 100,000, and one tick on the last row, drawn, at most 50 ms at 100,000 rows; the times are the
# process's own, medians of RUNS interleaved rounds of whole processes, beside the processes'
# whole times and those of the same dialog with one row (printed). Builds the native preset;
# starts an Xvfb of its own unless DISPLAY answers.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
bench_build fltklist_bench
bench=$BUILD/bench/fltklist/fltklist_bench
bench_scratch bench-fltk-list
work=$WORK

xvfb_pid=
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null; rm -rf "$work" "$work.display"' EXIT
if [ -z "${DISPLAY:-}" ] || ! timeout 5 xwininfo -root >/dev/null 2>&1; then
  . tests/support/xvfb.sh
  start_xvfb "$work.display"
fi

bench_list_run() {   # one process in a fresh folder
  rm -rf "$work/run" && mkdir -p "$work/run"
  "$bench" "$1" "$work/run"
}
echo "FLTK dialog list under Xvfb ($DISPLAY), $RUNS interleaved rounds, scratch $work"
bench_list_run 1 >/dev/null   # warm: fonts and libraries in the cache
bench_list_rounds "$RUNS" 1 10000 100000
bench_ratio "list shown, 10,000 rows / 100 ms" shown10000 limit 1 "$(bench_median ${LOADS[10000]})" 100
bench_ratio "list shown, 100,000 rows / 1 s" shown100000 limit 1 "$(bench_median ${LOADS[100000]})" 1000
bench_ratio "one tick, 100,000 rows / 50 ms" tick100000 limit 1 "$(bench_median ${TICKS[100000]})" 50
awk -v a="$(bench_median ${WHOLE[100000]})" -v b="$(bench_median ${WHOLE[1]})" \
  'BEGIN { printf "%-46s 100000 %9.3f ms / 1 row %9.3f ms = %6.3f (printed)\n", "whole process, 100,000 rows / 1 row", a, b, a / b }'
exit $FAILED
