#!/usr/bin/env bash
# Resumed downloads. (1) `updater install` of a 256 MiB package whose transfers a proxy cuts at
# 10 random points (bench/resume-proxy.py), run again until it installs: the package bytes nginx
# sent in all, at most 1.1 x the package (a count, not a time). (2) The package's download with
# its first half kept against an uncut download of it, both hashed as a package download is
# (the kept bytes read back from the file): medians of RUNS interleaved rounds, at most 1.1; and,
# printed, the same resume against an uncut download of a file of the second half's size.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-256}
bench_build updater updtool download_bench
build=$BUILD
bench_scratch bench-resume
work=$WORK
proxy_pid=""
trap 'bench_unserve; [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null; rm -rf "$work/dl" "$work/game" "$work/store" "$work/out.bin"*' EXIT
# The server's send buffer is held to what a slow link fills (a loopback one grows to 4 MiB):
# the bytes in it when a cut comes count as sent.
export MOX_NGINX_SNDBUF=256k
bench_serve_package "$work" "$SIZE_MIB" "$build/tools/updtool/updtool"
size=$(stat -c %s "$root/bench.upd")

points=$(python3 -c "import random; print(' '.join(str(random.randrange(1, $size)) for _ in range(10)))")
rm -f "$work/proxy-port"
python3 bench/resume-proxy.py "$port" "$work/proxy-port" $points &
proxy_pid=$!
for _ in $(seq 50); do [ -s "$work/proxy-port" ] && break; sleep 0.1; done
proxy=$(cat "$work/proxy-port")
printf '{\nID: 1\nname: "Bench"\nurl: http://127.0.0.1:%s/bench.upd\n}\n' "$proxy" > "$root/cut.txt"
rm -rf "$work/dl" "$work/game" "$work/store"
: > "$work/http/access.log"
runs=1
until "$build/tools/updater/updater" --program Bench --catalog "http://127.0.0.1:$port/cut.txt" --download "$work/dl" \
    --install "$work/game" --registry-key Software/MoxBench --store-root "$work/store" install 1 >/dev/null 2>&1; do
  runs=$((runs + 1))
  [ $runs -le 12 ] || { echo "not installed after 12 runs" >&2; exit 1; }
done
cmp -s "$work/payload.bin" "$work/game/data/payload.bin" || { echo "the installed file differs" >&2; exit 1; }
sent=$(awk '$7 == "/bench.upd" { s += $10; n++ } END { print s + 0 }' "$work/http/access.log")
requests=$(awk '$7 == "/bench.upd" { n++ } END { print n + 0 }' "$work/http/access.log")
ratio=$(awk -v s="$sent" -v t="$size" 'BEGIN { printf "%.3f", s / t }')
verdict=ok
if awk -v r="$ratio" 'BEGIN { exit !(r > 1.1) }'; then verdict=OVER; FAILED=1; fi
echo "cut at: $points"
printf '%-46s %s bytes sent / %s bytes = %6.3f (at most 1.1) %s; %s runs, %s requests\n' \
  "package cut at 10 points, then completed" "$sent" "$size" "$ratio" "$verdict" "$runs" "$requests"

# The second half, resumed after a kept first half, against an uncut file of that size.
half=$((size / 2))
tail -c +$((half + 1)) "$root/bench.upd" > "$root/half.upd"
etag=$(curl -sI "http://127.0.0.1:$port/bench.upd" | tr -d '\r' | awk 'tolower($1) == "etag:" { print $2 }')
[ -n "$etag" ] || { echo "nginx gave no ETag" >&2; exit 1; }
record="MoxUpdater partial 1
url=http://127.0.0.1:$port/bench.upd
validator=$etag
total=$size"
head -c "$half" "$root/bench.upd" > "$work/kept.bin"
bench_add resumed "rm -f '$work/out.bin'*; cp '$work/kept.bin' '$work/out.bin.resume'; printf '%s\n' '$record' > '$work/out.bin.resume.info'" \
  "'$build/bench/download/download_bench' http://127.0.0.1:$port/bench.upd '$work/out.bin' --resumable"
bench_add uncut "rm -f '$work/out.bin'*" \
  "'$build/bench/download/download_bench' http://127.0.0.1:$port/bench.upd '$work/out.bin' --resumable"
bench_add half "rm -f '$work/out.bin'*" \
  "'$build/bench/download/download_bench' http://127.0.0.1:$port/half.upd '$work/out.bin' --resumable"
echo "a $SIZE_MIB MiB package with its first half kept vs uncut, $RUNS interleaved rounds"
bench_warm
BENCH_ERR=$work/err.txt bench_run "$RUNS"
bench_ratio "resumed package / uncut package" resumed uncut 1.1
printf '%-46s %s %9.3f ms / %s %9.3f ms = %6.3f (printed)\n' "resumed package / uncut file of the rest's size" \
  resumed "${MEDIAN[resumed]}" half "${MEDIAN[half]}" "$(awk -v a="${MEDIAN[resumed]}" -v b="${MEDIAN[half]}" 'BEGIN { printf "%.3f", a / b }')"
exit $FAILED
