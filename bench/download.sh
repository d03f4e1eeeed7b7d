#!/usr/bin/env bash
# Times Downloader (every progress report taken on the starting thread) against `curl -o` on a
# 256 MiB file served by nginx on loopback, alternating for ROUNDS rounds; passes when the best
# throughput of Downloader is at least 0.8 of curl's best. Needs the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/native/bench/download/download_bench
[ -x "$bench" ] || cmake --build --preset native --target download_bench >/dev/null
rounds=${ROUNDS:-3}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/moxupdater-download-bench}
mkdir -p "$work"
trap 'sh tests/support/nginx-ctl.sh stop "$work/http" >/dev/null 2>&1 || true; rm -f "$work/out.bin"' EXIT
sh tests/support/nginx-ctl.sh start "$work/http" >/dev/null
port=$(cat "$work/http/port")
file=$work/http/root/bench-256.bin
[ -f "$file" ] && [ "$(stat -c %s "$file")" = $((256 * 1024 * 1024)) ] || head -c $((256 * 1024 * 1024)) /dev/urandom > "$file"
url=http://127.0.0.1:$port/bench-256.bin

now() { date +%s.%N; }
calc() { awk "BEGIN { print ($1) }"; }
best_curl=""
best_ours=""
for r in $(seq 1 "$rounds"); do
  rm -f "$work/out.bin"
  t0=$(now); curl -s -o "$work/out.bin" "$url"; t1=$(now)
  c=$(calc "$t1 - $t0")
  cmp -s "$file" "$work/out.bin" || { echo "curl's copy differs" >&2; exit 1; }
  rm -f "$work/out.bin"
  t0=$(now); line=$("$bench" "$url" "$work/out.bin"); t1=$(now)
  o=$(calc "$t1 - $t0")
  cmp -s "$file" "$work/out.bin" || { echo "Downloader's copy differs" >&2; exit 1; }
  echo "round $r: curl ${c}s ($(calc "256 / $c") MiB/s), Downloader ${o}s ($(calc "256 / $o") MiB/s): $line"
  if [ -z "$best_curl" ] || [ "$(calc "$c < $best_curl")" = 1 ]; then best_curl=$c; fi
  if [ -z "$best_ours" ] || [ "$(calc "$o < $best_ours")" = 1 ]; then best_ours=$o; fi
done
ratio=$(calc "$best_curl / $best_ours")
echo "best: curl ${best_curl}s, Downloader ${best_ours}s; throughput ratio $ratio (needs 0.8)"
[ "$(calc "$ratio >= 0.8")" = 1 ]
