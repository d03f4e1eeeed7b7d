#!/usr/bin/env bash
# Package benchmark: OpenPackage vs cp, ComputeFileCrc vs cat, updtool pack vs cp (and its peak
# memory), each as a ratio against the reference measured in the same run (best of RUNS).
# OpenPackage and ComputeFileCrc are timed inside package_bench; the tools by their wall time.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}

cmake --preset native >/dev/null
cmake --build --preset native -j2 --target updtool package_bench >/dev/null
build=$PWD/build/native
updtool=$build/tools/updtool/updtool
bench=$build/bench/package/package_bench

# Scratch on a real disk: a tmpfs would measure memory copies, not the file system.
scratch=${MOX_BENCH_DIR:-$build/bench-package}
mkdir -p "$scratch"
if [ "$(stat -f -c %T "$scratch")" = tmpfs ]; then
  echo "$scratch is on a tmpfs; set MOX_BENCH_DIR to a folder on a disk" >&2
  exit 1
fi
cd "$scratch"
rm -rf downloads && mkdir downloads
trap 'rm -f payload.bin bench.upd copy.bin out.upd out.upd.new mem.txt; rm -rf downloads' EXIT

head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >payload.bin
"$updtool" pack -o bench.upd --file payload.bin --name Bench --id 1 >/dev/null
cat payload.bin bench.upd >/dev/null   # both in the page cache before anything is timed

# best PREP CMD...: the shortest wall time of CMD in milliseconds over RUNS runs; PREP runs
# untimed before each (removing outputs, flushing dirty pages).
best() {
  local prep=$1
  shift
  local min=""
  for _ in $(seq "$RUNS"); do
    eval "$prep"
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$min" ] || [ "$ms" -lt "$min" ]; then min=$ms; fi
  done
  echo "$min"
}
# inner PREP CMD...: like best, for a program that prints the microseconds of its own operation.
inner() {
  local prep=$1
  shift
  local min=""
  for _ in $(seq "$RUNS"); do
    eval "$prep"
    local us
    us=$("$@")
    if [ -z "$min" ] || [ "$us" -lt "$min" ]; then min=$us; fi
  done
  echo "$min"
}
cat_to_null() { cat "$1" >/dev/null; }
pack_with_memory() {   # peak resident kilobytes of every run go to mem.txt
  /usr/bin/time -a -o mem.txt -f %M "$updtool" pack -o out.upd --file payload.bin --name Bench --id 1
}
rm -f mem.txt

cat_us=$(best ":" cat_to_null payload.bin)
crc_us=$(inner ":" "$bench" crc payload.bin)
cp_us=$(best "rm -f copy.bin; sync" cp payload.bin copy.bin)
open_us=$(inner "rm -f downloads/payload.bin; sync" "$bench" open bench.upd downloads)
pack_us=$(best "rm -f out.upd; sync" pack_with_memory)
peak_kb=$(sort -n mem.txt | tail -n 1)

failed=0
report() {   # report WHAT US REF-NAME REF-US LIMIT
  local ratio verdict
  ratio=$(awk -v a="$2" -v b="$4" 'BEGIN { printf "%.2f", a / b }')
  verdict=ok
  if awk -v r="$ratio" -v l="$5" 'BEGIN { exit !(r > l) }'; then verdict="OVER $5x"; failed=1; fi
  printf '%-28s %8.1f ms   %-8s %8.1f ms   %5sx  (limit %sx) %s\n' "$1" "$(awk -v u="$2" 'BEGIN{print u/1000}')" \
    "$3" "$(awk -v u="$4" 'BEGIN{print u/1000}')" "$ratio" "$5" "$verdict"
}
echo "package benchmark: $SIZE_MIB MiB payload, best of $RUNS, scratch $scratch"
report "OpenPackage (extract+check)" "$open_us" cp "$cp_us" 2
report "ComputeFileCrc" "$crc_us" cat "$cat_us" 1.5
report "updtool pack" "$pack_us" cp "$cp_us" 2
peak_mib=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
if [ "$peak_kb" -ge $((64 * 1024)) ]; then failed=1; echo "updtool pack peak memory: $peak_mib MiB (limit 64 MiB) OVER"
else echo "updtool pack peak memory: $peak_mib MiB (limit 64 MiB) ok"; fi
exit $failed
