#!/usr/bin/env bash
# Under Wine: the win32 `updater.exe install` of a 256 MiB move package from nginx on loopback
# against bench/wininet/wininet_fetch.exe, a plain WinInet read loop fetching the same package
# with 1 MiB reads, the most WinInet gives (at most 1.2; the updater also fetches the catalog,
# writes the payload a second time and flushes it), and, printed, with 64 KiB reads, with the loop's
# file flushed to the disk before it ends, and the disk's own pace (dd of 256 MiB with conv=fsync,
# what no durable install can beat): medians of
# RUNS interleaved rounds of whole processes. Builds the win32 preset and the native updtool;
# starts Xvfb and a Wine prefix of its own unless DISPLAY and WINEPREFIX are set.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}
bench_build updtool
native=$BUILD
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j6 --target updater wininet_fetch >/dev/null
win=$PWD/build/win32
bench_scratch bench-wine-download
work=$WORK

cleanup() {
  sh tests/support/nginx-ctl.sh stop "$work/http" >/dev/null 2>&1 || true
  rm -rf "$work/dl" "$work/game" "$work/loop.upd" "$work/dd.bin"
  bench_unwine
}
trap cleanup EXIT
bench_wine

bench_serve_package "$work" "$SIZE_MIB" "$native/tools/updtool/updtool"

w=Z:$work
# What a round installed is forgotten before the next: files, download folder and registry key.
bench_add updater.exe "rm -rf '$work/dl' '$work/game'; wine reg delete 'HKLM\\Software\\MoxBench' /f >/dev/null 2>&1 || true; sync" \
  "wine '$win/tools/updater/updater.exe' --program Bench --catalog http://127.0.0.1:$port/updates.txt --download '$w/dl' --install '$w/game' --registry-key Software\\\\MoxBench install 1"
# The loop with 1 MiB reads, the most WinInet gives: the updater's own block size.
bench_add wininet-1m "rm -f '$work/loop.upd'; sync" \
  "wine '$win/bench/wininet/wininet_fetch.exe' http://127.0.0.1:$port/bench.upd '$w/loop.upd' 1024"
# The same loop with 64 KiB reads, for comparison.
bench_add wininet-64k "rm -f '$work/loop.upd'; sync" \
  "wine '$win/bench/wininet/wininet_fetch.exe' http://127.0.0.1:$port/bench.upd '$w/loop.upd' 64"
# The 1 MiB loop that puts its file on the disk before it ends, as the install does its payload.
bench_add wininet-1m-flush "rm -f '$work/loop.upd'; sync" \
  "wine '$win/bench/wininet/wininet_fetch.exe' http://127.0.0.1:$port/bench.upd '$w/loop.upd' 1024 flush"
# The disk alone: the package's size written and flushed, no network, no Wine.
bench_add dd-fsync "rm -f '$work/dd.bin'; sync" \
  "dd if=/dev/zero of='$work/dd.bin' bs=1M count=$SIZE_MIB conv=fsync status=none"
echo "updater.exe install of a $SIZE_MIB MiB package from nginx under Wine, $RUNS interleaved rounds, scratch $work"
bench_warm
BENCH_ERR=$work/err.txt bench_run "$RUNS"
cmp -s "$work/payload.bin" "$work/game/data/payload.bin" || { echo "the installed file differs" >&2; exit 1; }
cmp -s "$root/bench.upd" "$work/loop.upd" || { echo "the WinInet loop's copy differs" >&2; exit 1; }
bench_ratio "updater.exe install / WinInet loop, 1 MiB" updater.exe wininet-1m 1.2
awk -v a="${MEDIAN[updater.exe]}" -v b="${MEDIAN[wininet-64k]}" \
  'BEGIN { printf "%-46s updater.exe %9.3f ms / wininet-64k %9.3f ms = %6.3f (printed)\n", "updater.exe install / WinInet loop, 64 KiB", a, b, a / b }'
for ref in wininet-1m-flush dd-fsync; do
  awk -v a="${MEDIAN[updater.exe]}" -v b="${MEDIAN[$ref]}" -v r="$ref" \
    'BEGIN { printf "%-46s updater.exe %9.3f ms / %s %9.3f ms = %6.3f (printed)\n", "updater.exe install / " r, a, r, b, a / b }'
done
exit $FAILED
