#!/usr/bin/env bash
# `updater install` of a 256 MiB package from nginx on loopback whose catalog entry has sha256: and
# bytes: (the package is hashed as it arrives) against the same install from a catalog without
# them: medians of RUNS interleaved rounds of whole processes (at most 1.2).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}
bench_build updater updtool
bench_scratch bench-install-digest
trap 'bench_unserve; rm -rf "$WORK/dl" "$WORK/game" "$WORK/store"' EXIT
bench_serve
bench_payload "$WORK/payload.bin" "$SIZE_MIB"
updtool=$BUILD/tools/updtool/updtool
"$updtool" pack -o "$ROOT/bench.upd" --file "$WORK/payload.bin" --name Bench --id 1 --dest "<INSTALLDIR>data" \
  --type move >/dev/null
# The digest catalog is updtool's own entry; the plain one is that entry without sha256: and bytes:.
"$updtool" entry "$ROOT/bench.upd" --url "http://127.0.0.1:$PORT/bench.upd" >"$ROOT/digest.txt"
grep -q '^sha256: ' "$ROOT/digest.txt" || { echo "updtool entry wrote no sha256:" >&2; exit 1; }
grep -v -e '^sha256: ' -e '^bytes: ' "$ROOT/digest.txt" >"$ROOT/plain.txt"
cat "$WORK/payload.bin" "$ROOT/bench.upd" >/dev/null

for catalog in digest plain; do
  bench_add "$catalog" "rm -rf '$WORK/dl' '$WORK/game' '$WORK/store'; sync" \
    "'$BUILD/tools/updater/updater' --program Bench --catalog http://127.0.0.1:$PORT/$catalog.txt --download '$WORK/dl' --install '$WORK/game' --registry-key Software/MoxBench --store-root '$WORK/store' install 1"
done
echo "updater install of a $SIZE_MIB MiB package from nginx, with sha256: and without, $RUNS interleaved rounds, scratch $WORK"
bench_warm
BENCH_ERR=$WORK/err.txt bench_run "$RUNS"
cmp -s "$WORK/payload.bin" "$WORK/game/data/payload.bin" || { echo "the installed file differs" >&2; exit 1; }
bench_ratio "install with sha256: / without" digest plain 1.2
exit $FAILED
