#!/usr/bin/env bash
# `updater install` of an unzip package from a file:// catalog, whole processes, each into a fresh
# game folder, against what the same files cost by hand, medians of RUNS interleaved rounds:
#   1,000 files of 40 KiB (40 MB): at most 0.9 x `cp` of the package + `bsdtar -xf` of its zip
#                                  + `sync` of every extracted file (each flushed, as ours are);
#   2,000 files of 1 KiB:          at most 1.5 x `bsdtar -xf` followed by one `sync`.
# The updater renames nothing before its files are on the disk, so both references flush too.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
cmake --preset native >/dev/null
cmake --build --preset native -j6 --target updater updtool >/dev/null
build=$PWD/build/native
work=${MOX_BENCH_DIR:-$build/bench-unzip-install}
mkdir -p "$work"
if [ "$(stat -f -c %T "$work")" = tmpfs ]; then echo "$work is on a tmpfs; set MOX_BENCH_DIR" >&2; exit 1; fi
trap 'rm -rf "$work/dl" "$work/game" "$work/store" "$work/ref" "$work/ref.upd"' EXIT
updtool=$build/tools/updtool/updtool
updater=$build/tools/updater/updater

# make_set NAME FILES BYTES: NAME.zip (folders of 100 files of BYTES each, base64 of random
# bytes), NAME.upd packing it for <INSTALLDIR>data, NAME.txt a catalog offering it; kept.
make_set() {
  local name=$1 files=$2 bytes=$3 set=$work/$1
  if [ ! -f "$set.upd" ] || [ "$(unzip -Z1 "$set.zip" | grep -vc '/$')" != "$files" ]; then
    rm -rf "$set.data" "$set.zip"
    mkdir -p "$set.data"
    (cd "$set.data" && for n in $(seq 0 $((files - 1))); do
       d=dir$((n / 100)); mkdir -p "$d"; head -c "$bytes" /dev/urandom | base64 -w 76 | head -c "$bytes" > "$d/file$n.txt"
     done && zip -q -r "$set.zip" .)
    rm -rf "$set.data"
    "$updtool" pack -o "$set.upd" --file "$set.zip" --name "Bench $name" --id 1 --dest "<INSTALLDIR>data" \
      --type unzip >/dev/null
  fi
  printf '{\nID: 1\nname: "Bench %s"\nurl: file://%s\n}\n' "$name" "$set.upd" > "$set.txt"
  cat "$set.upd" "$set.zip" >/dev/null
}

fresh="rm -rf '$work/dl' '$work/game' '$work/store'; sync"
fresh_ref="rm -rf '$work/ref' '$work/ref.upd'; mkdir '$work/ref'; sync"
install() {
  echo "'$updater' --program Bench --catalog 'file://$work/$1.txt' --download '$work/dl' --install '$work/game' --registry-key Software/MoxBench --store-root '$work/store' install 1"
}
installed() {
  diff -r -q "$work/ref" "$work/game/data" >/dev/null || { echo "$1: the installed files differ from bsdtar's" >&2; exit 1; }
}

make_set large 1000 40000
make_set small 2000 1024
echo "updater install of an unzip package from a file:// catalog, $RUNS interleaved rounds, scratch $work"

echo "1,000 files, 40 MB:"
bench_add updater-large "$fresh" "$(install large)"
bench_add cp+bsdtar+sync "$fresh_ref" \
  "cp '$work/large.upd' '$work/ref.upd' && bsdtar -xf '$work/large.zip' -C '$work/ref' && find '$work/ref' -type f -exec sync {} +"
bench_warm
BENCH_ERR=$work/err.txt bench_run "$RUNS"
installed large
bench_ratio "install / (cp + bsdtar -xf + sync of each)" updater-large cp+bsdtar+sync 0.9

echo "2,000 files of 1 KiB:"
BENCH_NAMES=()
bench_add updater-small "$fresh" "$(install small)"
bench_add bsdtar+sync "$fresh_ref" "bsdtar -xf '$work/small.zip' -C '$work/ref' && sync"
bench_warm
BENCH_ERR=$work/err.txt bench_run "$RUNS"
installed small
bench_ratio "install / (bsdtar -xf + sync)" updater-small bsdtar+sync 1.5
exit $FAILED
