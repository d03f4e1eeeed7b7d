#!/usr/bin/env bash
# `updater install` of a 256 MiB package from nginx on loopback against `curl -o` of the package
# plus `cp` of its payload: medians of RUNS interleaved rounds of whole processes (at most 1.5).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}
cmake --preset native >/dev/null
cmake --build --preset native -j8 --target updater updtool >/dev/null
build=$PWD/build/native
work=${MOX_BENCH_DIR:-$build/bench-install}
mkdir -p "$work"
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then echo "$work is on a tmpfs; set MOX_BENCH_DIR" >&2; exit 1; fi
trap 'sh tests/support/nginx-ctl.sh stop "$work/http" >/dev/null 2>&1 || true; rm -rf "$work/dl" "$work/game" "$work/store" "$work/curl.upd" "$work/copy.bin"' EXIT
bench_serve_package "$work" "$SIZE_MIB" "$build/tools/updtool/updtool"

updater=$build/tools/updater/updater
bench_add updater "rm -rf '$work/dl' '$work/game' '$work/store'; sync" \
  "'$updater' --program Bench --catalog http://127.0.0.1:$port/updates.txt --download '$work/dl' --install '$work/game' --registry-key Software/MoxBench --store-root '$work/store' install 1"
bench_add curl+cp "rm -f '$work/curl.upd' '$work/copy.bin'; sync" \
  "curl -s -o '$work/curl.upd' http://127.0.0.1:$port/bench.upd && cp '$work/payload.bin' '$work/copy.bin'"
echo "updater install of a $SIZE_MIB MiB package from nginx, $RUNS interleaved rounds, scratch $work"
BENCH_ERR=$work/err.txt bench_run "$RUNS"
cmp -s "$work/payload.bin" "$work/game/data/payload.bin" || { echo "the installed file differs" >&2; exit 1; }
bench_ratio "updater install / (curl -o + cp)" updater curl+cp 1.5
exit $FAILED
