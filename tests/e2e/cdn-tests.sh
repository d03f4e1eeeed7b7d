#!/bin/sh
# Behind a CDN: an origin nginx on 127.0.0.1 with the headers docs/PUBLISHING.md names, an nginx
# proxy_cache in front of it, packages published under their SHA-256 names (updtool catalog
# --content-names), and RUNS (200) updater installs by as many fresh players against the cache:
# the origin serves each package once and, within its max-age, the catalog once.
# usage: cdn-tests.sh UPDTOOL UPDATER WORK [RUNS]
set -eu
updtool=$1 updater=$2 work=$3 runs=${4:-200}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
rm -rf "$work" && mkdir -p "$work/origin/root" "$work/cache/tmp" "$work/origin/tmp" "$work/packages"
cd "$work"

pick_port() { echo $(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 )); }
origin_port=$(pick_port)
cache_port=$(pick_port)
[ "$origin_port" != "$cache_port" ] || cache_port=$((cache_port + 1))
common="master_process off; worker_processes 1; error_log stderr warn; events { worker_connections 256; }"
temps() { echo "client_body_temp_path $1/tmp/body; proxy_temp_path $1/tmp/proxy; fastcgi_temp_path $1/tmp/fcgi; uwsgi_temp_path $1/tmp/uwsgi; scgi_temp_path $1/tmp/scgi;"; }
cat > origin/nginx.conf <<CONF
daemon on; pid $work/origin/nginx.pid; $common
http {
  access_log $work/origin/access.log;
  $(temps "$work/origin")
  types { text/plain txt; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$origin_port;
    root $work/origin/root;
    # A package's name is its content: cached for ever. The list and its signature: briefly.
    location ~ \\.upd\$ { add_header Cache-Control "public, max-age=31536000, immutable"; }
    location / { add_header Cache-Control "public, max-age=300"; }
  }
}
CONF
cat > cache/nginx.conf <<CONF
daemon on; pid $work/cache/nginx.pid; $common
http {
  access_log $work/cache/access.log;
  $(temps "$work/cache")
  proxy_cache_path $work/cache/store levels=1 keys_zone=mox:1m;
  server {
    listen 127.0.0.1:$cache_port;
    location / {
      proxy_pass http://127.0.0.1:$origin_port;
      proxy_cache mox;
      proxy_cache_lock on;
      proxy_cache_revalidate on;
      add_header X-Cache \$upstream_cache_status;
    }
  }
}
CONF
"$nginx_bin" -c "$work/origin/nginx.conf" -p "$work/origin" 2>origin/start.err
"$nginx_bin" -c "$work/cache/nginx.conf" -p "$work/cache" 2>cache/start.err
trap 'kill $(cat "$work/origin/nginx.pid" "$work/cache/nginx.pid" 2>/dev/null) 2>/dev/null || true' EXIT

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
