#!/usr/bin/env bash
# Package benchmark, medians of RUNS interleaved rounds of whole processes: opening a package
# (read, payload written and checked, package_bench open) against cp of the package (at most 1.2),
# ComputeFileCrc (package_bench crc) against cat (printed), updtool pack against cp (at most
# 1.2), and updtool pack's peak memory (under 64 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}

bench_build updtool package_bench
build=$BUILD
updtool=$build/tools/updtool/updtool
bench=$build/bench/package/package_bench

# Scratch on a real disk: a tmpfs would measure memory copies, not the file system.
bench_scratch bench-package
scratch=$WORK
cd "$scratch"
rm -rf downloads && mkdir downloads
trap 'rm -f payload.bin bench.upd copy.bin copy.upd out.upd mem.txt; rm -rf downloads' EXIT

head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >payload.bin
"$updtool" pack -o bench.upd --file payload.bin --name Bench --id 1 >/dev/null
cat payload.bin bench.upd >/dev/null   # both in the page cache before anything is timed
rm -f mem.txt

# Outputs are removed and dirty pages flushed before each run, untimed.
bench_add cp "rm -f copy.bin; sync" "cp payload.bin copy.bin"
bench_add cp-package "rm -f copy.upd; sync" "cp bench.upd copy.upd"
bench_add open "rm -f downloads/payload.bin; sync" "'$bench' open bench.upd downloads"
bench_add pack "rm -f out.upd; sync" "/usr/bin/time -a -o mem.txt -f %M '$updtool' pack -o out.upd --file payload.bin --name Bench --id 1"
bench_add cat ":" "cat payload.bin"
bench_add crc ":" "'$bench' crc payload.bin"
echo "package benchmark: $SIZE_MIB MiB payload, $RUNS interleaved rounds, scratch $scratch"
# Every timed round writes into the memory that the round before freed when it removed its
# outputs; an untimed round first gives the first timed one the same start.
bench_warm
rm -f mem.txt
bench_run "$RUNS"
cmp -s payload.bin downloads/payload.bin || { echo "the extracted payload differs" >&2; exit 1; }
bench_ratio "OpenPackage (write+check) / cp of the package" open cp-package 1.2
bench_ratio "updtool pack / cp" pack cp 1.2
# Printed, not judged: the file checksum is no part of opening a package (the stream sums the
# payload as it writes it), and the threads that once bought this figure are gone.
awk -v a="${MEDIAN[crc]}" -v b="${MEDIAN[cat]}" \
  'BEGIN { printf "%-46s crc %9.3f ms / cat %9.3f ms = %6.3f\n", "ComputeFileCrc / cat", a, b, a / b }'
peak_kb=$(sort -n mem.txt | tail -n 1)
peak_mib=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f", k / 1024 }')
if [ "$peak_kb" -ge $((64 * 1024)) ]; then FAILED=1; echo "updtool pack peak memory: $peak_mib MiB (limit 64 MiB) OVER"
else echo "updtool pack peak memory: $peak_mib MiB (limit 64 MiB) ok"; fi
exit $FAILED
