#!/bin/sh
# Behind a CDN: an origin nginx on 127.0.0.1 with the headers docs/PUBLISHING.md names, an nginx
# proxy_cache in front of it, packages published under their SHA-256 names (updtool catalog
# --content-names), and RUNS (200) updater installs by as many fresh players against the cache:
# the origin serves each package once and, within its max-age, the catalog once.
# usage: cdn-tests.sh UPDTOOL UPDATER WORK [RUNS]
set -eu
updtool=$1 updater=$2 work=$3 runs=${4:-200}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/packages"
cd "$work"
. "$here/cdn-pair.sh"

head -c 300000 /dev/urandom > one.bin
head -c 200000 /dev/urandom > two.bin
"$updtool" pack -o packages/one.upd --file one.bin --name One --id 1 --dest "<INSTALLDIR>data" --type move >/dev/null
"$updtool" pack -o packages/two.upd --file two.bin --name Two --id 2 --dest "<INSTALLDIR>data" --type move >/dev/null
"$updtool" catalog packages --base-url "http://127.0.0.1:$cache_port/" --content-names origin/root \
  -o origin/root/catalog.txt >/dev/null
ls origin/root | grep -q '^[0-9a-f]\{64\}\.upd$' || { echo "FAIL: no package under its SHA-256 name"; exit 1; }

failed=0
i=1
while [ "$i" -le "$runs" ]; do
  p=$work/players/$i
  mkdir -p "$p/dl" "$p/game"
  if ! "$updater" --program Cdn --catalog "http://127.0.0.1:$cache_port/catalog.txt" --download "$p/dl/" \
      --install "$p/game/" --store-root "$p/store" --registry-key "Software/MoxCdnTest$$-$i" --log "$work/log.txt" install 1 2 \
      >"$work/out.txt" 2>&1; then
    echo "FAIL: run $i did not install"; cat "$work/out.txt"; failed=1; break
  fi
  cmp -s one.bin "$p/game/data/one.bin" && cmp -s two.bin "$p/game/data/two.bin" ||
    { echo "FAIL: run $i installed other bytes"; failed=1; break; }
  rm -rf "$p"
  i=$((i + 1))
done

# Fetches that reached the origin, per path.
echo "origin fetches:"; awk '{ print $7 }' origin/access.log | sort | uniq -c
for path in $(awk '{ print $7 }' origin/access.log | sort -u); do
  n=$(awk -v p="$path" '$7 == p' origin/access.log | wc -l)
  [ "$n" -le 1 ] || { echo "FAIL: the origin served $path $n times for $runs players"; failed=1; }
done
served=$(wc -l < cache/access.log)
echo "the cache answered $served requests for $runs players"
[ "$served" -ge $((runs * 3)) ] || { echo "FAIL: fewer requests than players x files"; failed=1; }
[ "$failed" = 0 ] && echo "cdn: $runs installs through the cache, the origin served each file once"
exit "$failed"
