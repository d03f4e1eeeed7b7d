#!/usr/bin/env bash
# Digest benchmark: the SHA-256 of a package (Sha256File) vs sha256sum of the same file, best of
# RUNS each, from the page cache, in the same run; the ratio must stay at most 1.2.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}

cmake --preset native >/dev/null
cmake --build --preset native -j2 --target digest_bench >/dev/null
bench=$PWD/build/native/bench/digest/digest_bench

scratch=${MOX_BENCH_DIR:-$PWD/build/native/bench-digest}
mkdir -p "$scratch"
cd "$scratch"
trap 'rm -f package.bin' EXIT
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >package.bin
cat package.bin >/dev/null   # in the page cache before anything is timed

ours_us="" ref_us="" ours_hex="" ref_hex=""
for _ in $(seq "$RUNS"); do
  read -r us hex < <("$bench" package.bin)
  ours_hex=$hex
  if [ -z "$ours_us" ] || [ "$us" -lt "$ours_us" ]; then ours_us=$us; fi
  t0=$(date +%s%N)
  ref_hex=$(sha256sum package.bin | cut -d ' ' -f 1)
  t1=$(date +%s%N)
  us=$(( (t1 - t0) / 1000 ))
  if [ -z "$ref_us" ] || [ "$us" -lt "$ref_us" ]; then ref_us=$us; fi
done

if [ "$ours_hex" != "$ref_hex" ]; then
  echo "digests differ: $ours_hex vs sha256sum's $ref_hex" >&2
  exit 1
fi
ratio=$(awk -v a="$ours_us" -v b="$ref_us" 'BEGIN { printf "%.2f", a / b }')
verdict=ok
failed=0
if awk -v r="$ratio" 'BEGIN { exit !(r > 1.2) }'; then verdict="OVER 1.2x"; failed=1; fi
echo "digest benchmark: $SIZE_MIB MiB, best of $RUNS"
printf '%-28s %8.1f ms   %-9s %8.1f ms   %5sx  (limit 1.2x) %s\n' "Sha256File" \
  "$(awk -v u="$ours_us" 'BEGIN{print u/1000}')" sha256sum "$(awk -v u="$ref_us" 'BEGIN{print u/1000}')" \
  "$ratio" "$verdict"
exit $failed
