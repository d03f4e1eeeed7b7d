#!/bin/sh
# Sourced by the CDN tests: an origin nginx on 127.0.0.1 with the headers docs/PUBLISHING.md names
# (packages immutable, everything else public for $catalog_max_age seconds, default 300) and an
# nginx proxy_cache in front of it, both under $work, stopped when the script exits. Sets
# origin_port and cache_port; the origin serves $work/origin/root.
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
mkdir -p "$work/origin/root" "$work/cache/tmp" "$work/origin/tmp"

pick_port() { echo $(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 )); }
origin_port=$(pick_port)
cache_port=$(pick_port)
[ "$origin_port" != "$cache_port" ] || cache_port=$((cache_port + 1))
common="master_process off; worker_processes 1; error_log stderr warn; events { worker_connections 256; }"
temps() { echo "client_body_temp_path $1/tmp/body; proxy_temp_path $1/tmp/proxy; fastcgi_temp_path $1/tmp/fcgi; uwsgi_temp_path $1/tmp/uwsgi; scgi_temp_path $1/tmp/scgi;"; }
cat > "$work/origin/nginx.conf" <<CONF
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
    location / { add_header Cache-Control "public, max-age=${catalog_max_age:-300}"; }
  }
}
CONF
cat > "$work/cache/nginx.conf" <<CONF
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
"$nginx_bin" -c "$work/origin/nginx.conf" -p "$work/origin" 2>"$work/origin/start.err"
"$nginx_bin" -c "$work/cache/nginx.conf" -p "$work/cache" 2>"$work/cache/start.err"
trap 'kill $(cat "$work/origin/nginx.pid" "$work/cache/nginx.pid" 2>/dev/null) 2>/dev/null || true' EXIT
