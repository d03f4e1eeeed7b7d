#!/usr/bin/env bash
# Unzip benchmark on a 200 MiB archive of 2,047 files made by Info-ZIP zip, each run into a fresh
# folder: ZipExtractor (zip_bench, a whole process) against `bsdtar -xf` (at most 0.7) and
# Info-ZIP `unzip -o -q`, medians of RUNS interleaved rounds. ZipExtractor's output must be
# byte-identical to unzip's: the same folders and files with the same contents.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
cmake --preset native >/dev/null
cmake --build --preset native -j8 --target zip_bench >/dev/null
bench=$PWD/build/native/bench/zip/zip_bench
work=${MOX_BENCH_DIR:-$PWD/build/native/bench-zip}
archive=$work/bench.zip
mkdir -p "$work"
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then echo "$work is on a tmpfs; set MOX_BENCH_DIR" >&2; exit 1; fi
trap 'rm -rf "$work/unzip" "$work/bsdtar" "$work/ours"' EXIT

# The data: 2,047 files of about 100 KiB in folders of 100 (base64 of random bytes: compresses
# like text with a high entropy, about 3:4), kept between runs.
if [ ! -f "$archive" ]; then
  rm -rf "$work/data"
  mkdir -p "$work/data"
  head -c $((200 * 1024 * 1024)) /dev/urandom | base64 -w 76 > "$work/all.txt"
  (cd "$work/data" && split -n 2047 -d -a 4 ../all.txt part)
  rm "$work/all.txt"
  (cd "$work/data" && n=0 && for f in part*; do
     d=dir$((n / 100)); mkdir -p "$d"; mv "$f" "$d/"; n=$((n + 1)); done)
  (cd "$work/data" && zip -q -r "$archive" .)
  rm -rf "$work/data"
fi
cat "$archive" >/dev/null

fresh() { rm -rf "$work/$1"; mkdir "$work/$1"; sync; }
bench_add unzip "fresh unzip" "unzip -o -q '$archive' -d '$work/unzip'"
bench_add bsdtar "fresh bsdtar" "bsdtar -xf '$archive' -C '$work/bsdtar'"
bench_add ZipExtractor "fresh ours" "'$bench' '$archive' '$work/ours/'"
files=$(unzip -Z1 "$archive" | grep -vc '/$' || true)
echo "unzip benchmark: $(du -m "$archive" | cut -f1) MiB archive, $files files, $RUNS interleaved rounds"
bench_run "$RUNS"
listing() { (cd "$1" && find . -printf '%P %y\n' | sort); }
if diff -r -q "$work/unzip" "$work/ours" >/dev/null && [ "$(listing "$work/unzip")" = "$(listing "$work/ours")" ]; then
  echo "output: byte-identical to unzip's (same folders, files and contents)"
else
  echo "output: DIFFERS from unzip's"; FAILED=1
fi
bench_ratio "ZipExtractor / bsdtar -xf" ZipExtractor bsdtar 0.7
bench_ratio "ZipExtractor / unzip -o -q" ZipExtractor unzip 1.2
exit $FAILED
