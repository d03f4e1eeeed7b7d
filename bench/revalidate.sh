#!/usr/bin/env bash
# REFRESHES (1,000) runs of `updater list` against an unchanged 10 MB catalog from nginx on
# loopback: the catalog bytes nginx sent in all, at most 1% of REFRESHES x the catalog (a count,
# not a time; the first run fetches it whole, the others are answered 304).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
REFRESHES=${REFRESHES:-1000}
bench_build updater
build=$BUILD
bench_scratch bench-revalidate
work=$WORK
trap 'bench_unserve; rm -rf "$work/dl" "$work/game" "$work/store"' EXIT
bench_serve
python3 - "$ROOT/big.txt" "$PORT" <<'PY'
import sys
out, port = sys.argv[1], sys.argv[2]
with open(out, "w") as f:
    i = 0
    while f.tell() < 10 * 1000 * 1000:
        i += 1
        f.write('{\nID: %d\nname: "Entry %d"\nurl: http://127.0.0.1:%s/p%d.upd\ndesc: "%s"\n}\n'
                % (i, i, port, i, "a description of this entry " * 4))
PY
size=$(stat -c %s "$ROOT/big.txt")
rm -rf "$work/dl" "$work/game" "$work/store"
: > "$work/http/access.log"
t0=$(bench_now_ns)
for _ in $(seq "$REFRESHES"); do
  "$build/tools/updater/updater" --program Bench --catalog "http://127.0.0.1:$PORT/big.txt" --download "$work/dl" \
    --install "$work/game" --registry-key Software/MoxBench --store-root "$work/store" list >/dev/null 2>&1
done
t1=$(bench_now_ns)
sent=$(awk '$7 == "/big.txt" { s += $10 } END { print s + 0 }' "$work/http/access.log")
answers=$(awk '$7 == "/big.txt" { n[$9]++ } END { for (c in n) printf "%s x%d ", c, n[c] }' "$work/http/access.log")
ratio=$(awk -v s="$sent" -v t="$size" -v n="$REFRESHES" 'BEGIN { printf "%.5f", s / (t * n) }')
verdict=ok
if awk -v r="$ratio" 'BEGIN { exit !(r > 0.01) }'; then verdict=OVER; FAILED=1; fi
printf '%-46s %s bytes sent / (%s x %s bytes) = %s (at most 0.01) %s; answers %s; %.1f s\n' \
  "$REFRESHES refreshes of an unchanged catalog" "$sent" "$REFRESHES" "$size" "$ratio" "$verdict" "$answers" \
  "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1e9 }')"
exit $FAILED
