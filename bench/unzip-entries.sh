#!/usr/bin/env bash
# `updater install` of an unzip package of ENTRIES (70,000) small files in folders of 100, from a
# file:// catalog into a fresh game folder, against Info-ZIP `unzip -o -q` of the same archive
# followed by `sync` (the updater renames nothing before its files are on the disk): at most 2 x,
# medians of RUNS interleaved rounds of whole processes. The same pair on a tenth of the entries
# shows that the cost per entry holds as the archive grows: the updater's time for ENTRIES over
# its time for a tenth of them at most 1.5 x what unzip's grows by. Plain `unzip -o -q` is printed.
# The install's peak memory is at most 32 MiB (unzip's and bsdtar's printed).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
ENTRIES=${ENTRIES:-70000}
bench_build updater updtool
bench_scratch bench-unzip-entries
trap 'rm -rf "$WORK/dl" "$WORK/game" "$WORK/store" "$WORK/ref"' EXIT
updtool=$BUILD/tools/updtool/updtool

# make_set NAME FILES: NAME.zip of FILES one-line files (dirN/fM.txt), NAME.upd packing it for
# <INSTALLDIR>data, NAME.txt a catalog offering it; kept between runs while the count holds.
make_set() {
  local name=$1 files=$2 set=$WORK/$1
  if [ ! -f "$set.upd" ] || [ "$(unzip -Z1 "$set.zip" | grep -vc '/$')" != "$files" ]; then
    rm -rf "$set.data" "$set.zip"
    mkdir -p "$set.data"
    (cd "$set.data" && awk -v n="$files" 'BEGIN {
       for (i = 0; i < n; i++) {
         d = "dir" int(i / 100)
         if (i % 100 == 0) system("mkdir " d)
         f = d "/f" i ".txt"; print "entry " i > f; close(f)
       } }' && zip -q -r "$set.zip" .)
    rm -rf "$set.data"
    "$updtool" pack -o "$set.upd" --file "$set.zip" --name "Bench $name" --id 1 --dest "<INSTALLDIR>data" \
      --type unzip >/dev/null
  fi
  printf '{\nID: 1\nname: "Bench %s"\nurl: file://%s\n}\n' "$name" "$set.upd" >"$set.txt"
  cat "$set.upd" "$set.zip" >/dev/null
}

tenth=$((ENTRIES / 10))
make_set all "$ENTRIES"
make_set tenth "$tenth"

fresh="rm -rf '$WORK/dl' '$WORK/game' '$WORK/store'; sync"
fresh_ref="rm -rf '$WORK/ref'; sync"
install() {
  echo "'$BUILD/tools/updater/updater' --program Bench --catalog 'file://$WORK/$1.txt' --download '$WORK/dl' --install '$WORK/game' --registry-key Software/MoxBench --store-root '$WORK/store' install 1"
}
bench_add updater "$fresh" "$(install all)"
bench_add unzip+sync "$fresh_ref" "unzip -o -q '$WORK/all.zip' -d '$WORK/ref' && sync"
bench_add unzip "$fresh_ref" "unzip -o -q '$WORK/all.zip' -d '$WORK/ref'"
bench_add updater-tenth "$fresh" "$(install tenth)"
bench_add unzip+sync-tenth "$fresh_ref" "unzip -o -q '$WORK/tenth.zip' -d '$WORK/ref' && sync"
echo "updater install of an unzip package of $ENTRIES and of $tenth entries vs unzip, $RUNS interleaved rounds, scratch $WORK"
bench_warm
BENCH_ERR=$WORK/err.txt bench_run "$RUNS"

# The last round's files, against unzip's.
eval "$fresh; $fresh_ref"
eval "$(install all)" >/dev/null
unzip -o -q "$WORK/all.zip" -d "$WORK/ref"
diff -r -q "$WORK/ref" "$WORK/game/data" >/dev/null || { echo "the installed files differ from unzip's" >&2; exit 1; }

bench_ratio "install / (unzip -o -q + sync), $ENTRIES entries" updater unzip+sync 2
awk -v a="${MEDIAN[updater]}" -v b="${MEDIAN[unzip]}" \
  'BEGIN { printf "%-46s updater %9.3f ms / unzip %9.3f ms = %6.3f (printed)\n", "install / unzip -o -q", a, b, a / b }'
# Growth from a tenth of the entries to all of them: 10 x when the cost per entry holds.
ours=$(awk -v a="${MEDIAN[updater]}" -v b="${MEDIAN[updater-tenth]}" 'BEGIN { printf "%.3f", a / b }')
theirs=$(awk -v a="${MEDIAN[unzip+sync]}" -v b="${MEDIAN[unzip+sync-tenth]}" 'BEGIN { printf "%.3f", a / b }')
verdict=ok
if awk -v x="$ours" -v y="$theirs" 'BEGIN { exit !(x > 1.5 * y) }'; then verdict=OVER; FAILED=1; fi
printf '%-46s updater %.3f x / unzip + sync %.3f x (at most 1.5 times as much) %s\n' \
  "growth from $tenth to $ENTRIES entries" "$ours" "$theirs" "$verdict"

# Peak memory (maximum resident set, /usr/bin/time -v) of the install of all the entries, at most
# 32 MiB whatever their number; unzip's and bsdtar's of the same archive are printed.
peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ { print $NF }'; }
eval "$fresh"
ours_kib=$(eval "peak_kib $(install all)")
eval "$fresh_ref"
unzip_kib=$(peak_kib unzip -o -q "$WORK/all.zip" -d "$WORK/ref")
eval "$fresh_ref"
mkdir -p "$WORK/ref"
bsdtar_kib=$(peak_kib bsdtar -xf "$WORK/all.zip" -C "$WORK/ref")
verdict=ok
if [ "$ours_kib" -gt $((32 * 1024)) ]; then verdict=OVER; FAILED=1; fi
awk -v a="$ours_kib" -v u="$unzip_kib" -v b="$bsdtar_kib" -v n="$ENTRIES" -v v="$verdict" 'BEGIN {
  printf "%-46s updater %7.1f MiB (at most 32 MiB) %s; unzip %.1f MiB, bsdtar %.1f MiB (printed)\n",
    "peak memory of the install, " n " entries", a / 1024, v, u / 1024, b / 1024 }'
exit $FAILED
