#!/usr/bin/env bash
# Patch benchmark: a file of MIB MiB (random bytes, as packed game data is) with 1% changed in 50
# places and 4 MiB per GiB inserted in the middle (4 MiB into 1 GiB, 256 KiB into 64 MiB).
#   size:   the patch package at most 3% of a full package (zstd -19 of the whole new file);
#   apply:  applying the patch (staged, checked, put in place) at most 1.5 x zstd -d --patch-from;
#   making: updtool patch at most 2 x xdelta3 -9 of the same files, at most 1 GiB of memory;
#   beside the other tools: the package at most 1.0 x bsdiff's patch.
# MIB defaults to 64 so that RUNS rounds take a few minutes here; the issue's size is MIB=1024.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
. bench/patch-compare.sh

RUNS=${RUNS:-5}
MIB=${MIB:-64}

bench_build updtool patch_apply_bench
bench_scratch bench-patch
updtool=$BUILD/tools/updtool/updtool
apply=$BUILD/bench/patch/patch_apply_bench
cd "$WORK"

if [ ! -f old.bin ] || [ ! -f new.bin ] || [ "$(stat -c %s old.bin)" != $((MIB * 1024 * 1024)) ]; then
  head -c $((MIB * 1024 * 1024)) /dev/urandom >old.bin
  python3 - <<'PY'
import random
d = bytearray(open("old.bin", "rb").read())
rng = random.Random(7)
piece = len(d) // 100 // 50
for i in range(50):
    at = (i * len(d)) // 50 + rng.randrange(len(d) // 50 - piece)
    d[at:at + piece] = rng.randbytes(piece)
mid = len(d) // 2
d[mid:mid] = rng.randbytes(len(d) // 256)
open("new.bin", "wb").write(d)
PY
fi
mkdir -p old new game
cp old.bin old/data.bin
cp new.bin new/data.bin

# The sizes, once: the patch package against a full package's payload.
"$updtool" patch --old old --new new -o patch.upd --id 1 --name Bench >/dev/null
zstd -q -f -19 -T4 new.bin -o full.zst
zstd -q -f --patch-from=old.bin -19 --long=31 new.bin -o cli.zst
patch_bytes=$(stat -c %s patch.upd)
full_bytes=$(stat -c %s full.zst)
printf 'patch package %d bytes, full payload (zstd -19) %d bytes, zstd --patch-from %d bytes\n' \
  "$patch_bytes" "$full_bytes" "$(stat -c %s cli.zst)"
size_ratio=$(awk -v a="$patch_bytes" -v b="$full_bytes" 'BEGIN { printf "%.4f", a / b }')
verdict=ok
if awk -v r="$size_ratio" 'BEGIN { exit !(r > 0.03) }'; then verdict=OVER; FAILED=1; fi
echo "patch package / full package = $size_ratio (at most 0.03) $verdict"

# The archive alone, as the install reads it from the payload.
offset=$(grep -obUa MOXPATCH patch.upd | head -n 1 | cut -d: -f1)
length=$("$updtool" inspect patch.upd | sed -n 's/^payload bytes: //p')
tail -c +$((offset + 1)) patch.upd | head -c "$length" >patch.bin
cat old.bin new.bin patch.bin cli.zst >/dev/null

bench_add apply "cp old.bin game/data.bin; rm -f game/*.journal" "'$apply' patch.bin game/"
bench_add zstd_apply "rm -f out.bin" "zstd -q -d --long=31 --patch-from=old.bin cli.zst -o out.bin"
bench_warm
cmp game/data.bin new.bin
bench_run "$RUNS"
bench_ratio "applying a patch vs zstd -d --patch-from" apply zstd_apply 1.5
patch_sizes old new "game tree"
patch_make_times old new "game tree"
patch_make_memory old new "game tree"

# Peak memory of applying, against a process that applies nothing.
cp old.bin game/data.bin
peak=$({ /usr/bin/time -f %M "$apply" patch.bin game/ 2>&1 >/dev/null || true; } | tail -n 1)
: >empty.bin
# Refused at once: the process with its libraries loaded and nothing applied.
rest=$({ /usr/bin/time -f %M "$apply" empty.bin game/ 2>&1 >/dev/null || true; } | tail -n 1)
echo "peak memory applying: ${peak} KiB, at rest ${rest} KiB, above rest $(((peak - rest) / 1024)) MiB (at most 256)"
[ $(((peak - rest) / 1024)) -le 256 ] || FAILED=1
exit $FAILED
