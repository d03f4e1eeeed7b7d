#!/usr/bin/env bash
# `updater install` of a 256 MiB move package from nginx on loopback against `curl -o` of the
# package plus `cp` of its payload plus `sync` of the copy (the same promise: the installed file
# is on the disk): medians of RUNS interleaved rounds of whole processes (at most 1.2). Then the
# install's peak memory against `updater list` of the same catalog, the process at rest (at most
# 16 MiB above it).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}
bench_build updater updtool
build=$BUILD
bench_scratch bench-install
work=$WORK
trap 'sh tests/support/nginx-ctl.sh stop "$work/http" >/dev/null 2>&1 || true; rm -rf "$work/dl" "$work/game" "$work/store" "$work/curl.upd" "$work/copy.bin"' EXIT
bench_serve_package "$work" "$SIZE_MIB" "$build/tools/updtool/updtool"

updater=$build/tools/updater/updater
bench_add updater "rm -rf '$work/dl' '$work/game' '$work/store'; sync" \
  "'$updater' --program Bench --catalog http://127.0.0.1:$port/updates.txt --download '$work/dl' --install '$work/game' --registry-key Software/MoxBench --store-root '$work/store' install 1"
settings="--program Bench --catalog http://127.0.0.1:$port/updates.txt --download '$work/dl' --install '$work/game' --registry-key Software/MoxBench --store-root '$work/store'"
bench_add curl+cp+sync "rm -f '$work/curl.upd' '$work/copy.bin'; sync" \
  "curl -s -o '$work/curl.upd' http://127.0.0.1:$port/bench.upd && cp '$work/payload.bin' '$work/copy.bin' && sync '$work/copy.bin'"
echo "updater install of a $SIZE_MIB MiB package from nginx, $RUNS interleaved rounds, scratch $work"
BENCH_ERR=$work/err.txt bench_run "$RUNS"
cmp -s "$work/payload.bin" "$work/game/data/payload.bin" || { echo "the installed file differs" >&2; exit 1; }
bench_ratio "updater install / (curl -o + cp + sync)" updater curl+cp+sync 1.2

# Peak resident memory, the median of RUNS runs of each.
declare -a rest=() installs=()
for round in $(seq 1 "$RUNS"); do
  rm -rf "$work/dl" "$work/game" "$work/store"; sync
  rest+=("$(eval "/usr/bin/time -f %M '$updater' $settings list" 2>&1 >/dev/null | tail -n 1)")
  rm -rf "$work/dl" "$work/game" "$work/store"; sync
  installs+=("$(eval "/usr/bin/time -f %M '$updater' $settings install 1" 2>&1 >/dev/null | tail -n 1)")
done
rest_kb=$(bench_median "${rest[@]}")
install_kb=$(bench_median "${installs[@]}")
above=$(awk -v a="$install_kb" -v b="$rest_kb" 'BEGIN { printf "%.1f", (a - b) / 1024 }')
verdict=ok
if awk -v a="$above" 'BEGIN { exit !(a > 16) }'; then verdict=OVER; FAILED=1; fi
echo "updater install peak memory: $(awk -v k="$install_kb" 'BEGIN { printf "%.1f", k / 1024 }') MiB, at rest (list) $(awk -v k="$rest_kb" 'BEGIN { printf "%.1f", k / 1024 }') MiB: $above MiB above (at most 16) $verdict"
exit $FAILED
