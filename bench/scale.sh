#!/usr/bin/env bash
# Growth with the number of updates, medians of RUNS interleaved rounds of whole processes:
#   `updater list` on a catalog of 100,000 entries against an awk pass over the same file (at most
#   3), and against 10,000 entries (at most 15); `updater install` of one update with a store of
#   100,000 entries against an awk pass over the store's text (at most 3), and against 10,000
#   (at most 15); the headless dialog's load and one tick with 10,000 rows against 1,000 (at most
#   10); a 100,000-long requirement chain ticked by `updater install` must not crash.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
cmake --preset native >/dev/null
cmake --build --preset native -j8 --target updater updtool scale_bench >/dev/null
build=$PWD/build/native
updater=$build/tools/updater/updater
helper=$build/bench/scale/scale_bench
work=${MOX_BENCH_DIR:-$build/bench-scale}
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Catalogs: N entries, and a chain in which every entry needs the one before it.
for n in 10000 100000; do
  awk -v n=$n 'BEGIN { for (i = 1; i <= n; i++)
    printf "{\nID: %d\nname: \"Update %d\"\nurl: http://127.0.0.1:1/u%d.upd\nsize: \"%d KB\"\ndesc: \"About update %d\"\n}\n", i, i, i, i % 977, i }' \
    > "$work/cat$n.txt"
done
awk 'BEGIN { for (i = 1; i <= 100000; i++) {
    printf "{\nID: %d\nname: \"Link %d\"\nurl: http://127.0.0.1:1/l%d.upd\n", i, i, i
    if (i > 1) printf "deps: %d\n", i - 1
    print "}" } }' > "$work/chain.txt"
# The awk reference reads what the list prints: id, name and size of every entry.
list_awk='awk '"'"'/^ID:/ { id = $2 } /^name:/ { name = $2 } /^size:/ { size = $2 } /^}/ { print id "\t" name "\t" size }'"'"''

# Stores of N installed updates, a package of update 1 in the download folder.
printf 'payload of update 1\n' > "$work/p1.bin"
"$build/tools/updtool/updtool" pack -o "$work/u1.upd" --file "$work/p1.bin" --name One --id 1 --dest "<INSTALLDIR>data" >/dev/null
for n in 10000 100000; do
  "$helper" store "$work/store$n.pristine" Software/MoxBench $n "$work/store$n.txt"
done
store_awk='awk '"'"'BEGIN { RS = "(" } NR > 1 { split($0, f, "\""); n++ } END { print n }'"'"''
install_prep() {   # install_prep N: a fresh store of N and the package in place
  rm -rf "$work/store$1" "$work/dl$1" "$work/game$1"
  cp -a "$work/store$1.pristine" "$work/store$1"
  mkdir -p "$work/dl$1" && cp "$work/u1.upd" "$work/dl$1/u1.upd"
}
cat "$work"/cat*.txt "$work"/store*.txt >/dev/null

for n in 10000 100000; do
  bench_add "list$n" "rm -rf '$work/dl-list'" \
    "'$updater' --program B --catalog file://$work/cat$n.txt --download '$work/dl-list' --registry-key Software/MoxBenchList --store-root '$work/empty' list"
  bench_add "awk-list$n" ":" "$list_awk '$work/cat$n.txt'"
  bench_add "install$n" "install_prep $n" \
    "'$updater' --program B --download '$work/dl$n' --install '$work/game$n' --registry-key Software/MoxBench --store-root '$work/store$n' install 1; test -f '$work/game$n/data/p1.bin'"
  bench_add "awk-store$n" ":" "$store_awk '$work/store$n.txt'"
done
echo "scale benchmark: $RUNS interleaved rounds, scratch $work"
bench_run "$RUNS"
"$updater" --program B --catalog "file://$work/cat100000.txt" --download "$work/dl-list" --registry-key Software/MoxBenchList \
  --store-root "$work/empty" list 2>/dev/null | awk 'END { if (NR != 100000) { print "list printed " NR " lines"; exit 1 } }'
bench_ratio "updater list, 100,000 entries / awk" list100000 awk-list100000 3
bench_ratio "updater list, 100,000 / 10,000 entries" list100000 list10000 15
bench_ratio "updater install, store of 100,000 / awk" install100000 awk-store100000 3
bench_ratio "updater install, store of 100,000 / 10,000" install100000 install10000 15

# The chain: every link is selected, then the first download fails (no server); no crash.
set +e
"$updater" --program B --catalog "file://$work/chain.txt" --download "$work/dl-chain" --registry-key Software/MoxBenchChain \
  --store-root "$work/empty" install 100000 >"$work/chain.out" 2>&1
code=$?
set -e
if [ $code -ge 128 ] || ! grep -q "Connecting to server" "$work/chain.out"; then
  echo "100,000-long chain: exit $code, no download started (crash?)"; FAILED=1
else
  echo "100,000-long chain: selected whole, first download tried, exit $code (no server): ok"
fi

# The dialog: the process prints the microseconds of the list's load and of one tick.
declare -A LOADS=() TICKS=()
for round in $(seq 1 "$RUNS"); do
  for n in 1000 10000; do
    rm -rf "$work/dialog" && mkdir -p "$work/dialog"
    read -r load tick < <("$helper" dialog $n "$work/dialog")
    LOADS[$n]="${LOADS[$n]:-} $(awk -v u="$load" 'BEGIN { print u / 1000 }')"
    TICKS[$n]="${TICKS[$n]:-} $(awk -v u="$tick" 'BEGIN { print u / 1000 }')"
  done
done
echo "dialog load ms: 1,000 rows:${LOADS[1000]}; 10,000 rows:${LOADS[10000]}"
echo "dialog tick ms: 1,000 rows:${TICKS[1000]}; 10,000 rows:${TICKS[10000]}"
bench_ratio "dialog load, 10,000 / 1,000 rows" load10000 load1000 10 "$(bench_median ${LOADS[10000]})" "$(bench_median ${LOADS[1000]})"
bench_ratio "dialog tick, 10,000 / 1,000 rows" tick10000 tick1000 10 "$(bench_median ${TICKS[10000]})" "$(bench_median ${TICKS[1000]})"
exit $FAILED
