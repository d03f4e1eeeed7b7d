#!/usr/bin/env bash
# Under Wine: the peak memory of applying a patch in a 32-bit process (bench/patch's program,
# win32), against the same process applying nothing, at most 256 MiB above it. The data is
# bench/patch.sh's (MIB MiB, 64 by default); its patch is made by the native updtool. Starts
# Xvfb and a Wine prefix of its own unless DISPLAY and WINEPREFIX are set.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
MIB=${MIB:-64}
bench_build updtool
native=$BUILD
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j4 --target patch_apply_bench >/dev/null
exe=$PWD/build/win32/bench/patch/patch_apply_bench.exe
bench_scratch bench-patch
work=$WORK

trap bench_unwine EXIT
bench_wine

cd "$work"
if [ ! -f patch.bin ] || [ ! -f old.bin ] || [ "$(stat -c %s old.bin)" != $((MIB * 1024 * 1024)) ]; then
  echo "run MIB=$MIB bench/patch.sh first: it makes the files and the patch" >&2
  exit 1
fi

# The peak resident size of the exe's own process, sampled until it ends (VmHWM only grows).
peak_of() {
  local archive=$1 pid="" hwm=0 v
  wine "$exe" "Z:$work/$archive" "Z:$work/wgame/" >/dev/null 2>&1 &
  local launcher=$!
  while kill -0 "$launcher" 2>/dev/null; do
    [ -n "$pid" ] || pid=$(pgrep -n -f "patch_apply_bench.exe" || true)
    if [ -n "$pid" ] && v=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null) && [ -n "$v" ]; then
      [ "$v" -gt "$hwm" ] && hwm=$v
    fi
    sleep 0.02
  done
  wait "$launcher" || true
  echo "$hwm"
}
mkdir -p wgame
cp old.bin wgame/data.bin
rm -f wgame/*.journal
peak=$(peak_of patch.bin)
cmp wgame/data.bin new.bin || { echo "the win32 apply did not make the new file" >&2; exit 1; }
: >empty.bin
rest=$(peak_of empty.bin)
above=$(((peak - rest) / 1024))
verdict=ok
[ "$above" -le 256 ] || verdict=OVER
echo "win32 under Wine, $MIB MiB: peak ${peak} KiB applying, ${rest} KiB at rest: ${above} MiB above rest (at most 256) $verdict"
[ "$verdict" = ok ]
