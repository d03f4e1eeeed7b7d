#!/usr/bin/env bash
# Times ZipExtractor against `unzip -o -q` on a 200 MiB archive of 2,000 files made by Info-ZIP
# zip, each into a fresh folder, alternating for ROUNDS rounds; passes when the best time of
# ZipExtractor is at most 1.2 times the best time of unzip. Needs the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/native/bench/zip/zip_bench
[ -x "$bench" ] || cmake --build --preset native --target zip_bench >/dev/null
rounds=${ROUNDS:-3}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/moxupdater-zip-bench}
archive=$work/bench.zip

# The data: about 2,000 files of 132 KiB in folders of 100 (base64 of random bytes: compresses like text
# with a high entropy, about 3:4), kept between runs.
if [ ! -f "$archive" ]; then
  rm -rf "$work"
  mkdir -p "$work/data"
  head -c $((195 * 1024 * 1024)) /dev/urandom | base64 -w 76 > "$work/all.txt"
  (cd "$work/data" && split -b 135000 -d -a 4 ../all.txt part)
  rm "$work/all.txt"
  (cd "$work/data" && n=0 && for f in part*; do
     d=dir$((n / 100)); mkdir -p "$d"; mv "$f" "$d/"; n=$((n + 1)); done)
  (cd "$work/data" && zip -q -r "$archive" .)
  rm -rf "$work/data"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
best_unzip=""
best_ours=""
for r in $(seq 1 "$rounds"); do
  rm -rf "$work/out"; mkdir "$work/out"; sync
  t0=$(now); unzip -o -q "$archive" -d "$work/out"; t1=$(now)
  u=$(calc "$t1 - $t0")
  rm -rf "$work/out"; mkdir "$work/out"; sync
  t0=$(now); "$bench" "$archive" "$work/out/" >/dev/null; t1=$(now)
  o=$(calc "$t1 - $t0")
  echo "round $r: unzip ${u}s, ZipExtractor ${o}s"
  if [ -z "$best_unzip" ] || [ "$(calc "$u < $best_unzip")" = 1 ]; then best_unzip=$u; fi
  if [ -z "$best_ours" ] || [ "$(calc "$o < $best_ours")" = 1 ]; then best_ours=$o; fi
done
files=$(find "$work/out" -type f | wc -l)
rm -rf "$work/out"
ratio=$(awk "BEGIN { printf \"%.3f\", $best_ours / $best_unzip }")
echo "archive $(du -m "$archive" | cut -f1) MiB, $files files; best: unzip ${best_unzip}s, ZipExtractor ${best_ours}s, ratio $ratio"
if [ "$(calc "$ratio <= 1.2")" = 1 ]; then echo "PASS (at most 1.2)"; else echo "FAIL (above 1.2)"; exit 1; fi
