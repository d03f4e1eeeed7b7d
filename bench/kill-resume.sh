#!/usr/bin/env bash
# A killed install resumes: `updater install` of a 256 MiB package from nginx, killed (SIGKILL)
# once about half of it has arrived, then run again until it installs. The package bytes nginx
# sent in all, at most 1.1 x the package (a count, not a time), in the worst of ROUNDS rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
ROUNDS=${ROUNDS:-3}
SIZE_MIB=${SIZE_MIB:-256}
bench_build updater updtool
build=$BUILD
bench_scratch bench-kill-resume
work=$WORK
updater_pid=""
trap 'bench_unserve; [ -z "$updater_pid" ] || kill -9 "$updater_pid" 2>/dev/null; rm -rf "$work/dl" "$work/game" "$work/store"' EXIT
# The server's send buffer is held to what a slow link fills (a loopback one grows to 4 MiB):
# the bytes in it when the updater dies count as sent.
export MOX_NGINX_SNDBUF=256k
bench_serve_package "$work" "$SIZE_MIB" "$build/tools/updtool/updtool"
size=$(stat -c %s "$root/bench.upd")
half=$((size / 2))

args=(--program Bench --catalog "http://127.0.0.1:$port/updates.txt" --download "$work/dl" --install "$work/game"
  --registry-key Software/MoxBench --store-root "$work/store" install 1)

worst=0 worst_sent=0
for round in $(seq 1 "$ROUNDS"); do
  rm -rf "$work/dl" "$work/game" "$work/store"
  : > "$work/http/access.log"
  "$build/tools/updater/updater" "${args[@]}" >/dev/null 2>&1 &
  updater_pid=$!   # the updater itself, so that the kill reaches it
  partial=$work/dl/bench.upd.resume
  killed_at=0
  while kill -0 "$updater_pid" 2>/dev/null; do
    killed_at=$(stat -c %s "$partial" 2>/dev/null || echo 0)
    if [ "$killed_at" -ge "$half" ]; then kill -9 "$updater_pid"; break; fi
  done
  wait "$updater_pid" 2>/dev/null || true
  updater_pid=""
  [ "$killed_at" -ge "$half" ] || { echo "the updater ended before half of the package came" >&2; exit 1; }
  kept=$(stat -c %s "$partial" 2>/dev/null || echo 0)
  runs=1
  until "$build/tools/updater/updater" "${args[@]}" >/dev/null 2>&1; do
    runs=$((runs + 1))
    [ $runs -le 5 ] || { echo "not installed after 5 runs" >&2; exit 1; }
  done
  cmp -s "$work/payload.bin" "$work/game/data/payload.bin" || { echo "the installed file differs" >&2; exit 1; }
  # The download's own names; what the killed run extracted from its bytes is the folder tidy's.
  leftovers=$(find "$work/dl" -name 'bench.upd.*' | wc -l)
  extracts=$(find "$work/dl" -name '*.part-*' ! -name 'bench.upd.*' | wc -l)
  sent=$(awk '$7 == "/bench.upd" { s += $10 } END { print s + 0 }' "$work/http/access.log")
  requests=$(awk '$7 == "/bench.upd" { n++ } END { print n + 0 }' "$work/http/access.log")
  ratio=$(awk -v s="$sent" -v t="$size" 'BEGIN { printf "%.3f", s / t }')
  echo "round $round: killed at $killed_at bytes ($kept kept), $sent bytes sent in $requests requests," \
    "$runs run(s) after the kill, $leftovers of the download and $extracts extract(s) left over: $ratio"
  if awk -v a="$ratio" -v b="$worst" 'BEGIN { exit !(a > b) }'; then worst=$ratio worst_sent=$sent; fi
  [ "$leftovers" = 0 ] || FAILED=1
done
verdict=ok
if awk -v r="$worst" 'BEGIN { exit !(r > 1.1) }'; then verdict=OVER; FAILED=1; fi
printf '%-46s %s bytes sent / %s bytes = %6.3f (at most 1.1) %s\n' "package killed at half, then completed" \
  "$worst_sent" "$size" "$worst" "$verdict"
exit $FAILED
