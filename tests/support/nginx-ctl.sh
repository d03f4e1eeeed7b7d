#!/bin/sh
# Starts or stops the tests' nginx on 127.0.0.1 at a free port.
# DIR/port holds the port, DIR/root is the document root; /slow/ serves the same files throttled.
# With openssl at hand, DIR/sslport holds a second port that serves the same root over https with
# a self-signed certificate (DIR/cert.pem), which clients must refuse unless they trust it.
set -eu
cmd=$1
dir=$2
mkdir -p "$dir/root" "$dir/tmp"

stop() {
  if [ -f "$dir/nginx.pid" ]; then
    pid=$(cat "$dir/nginx.pid")
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    rm -f "$dir/nginx.pid"
  fi
}

case "$cmd" in
start)
  stop
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  rm -f "$dir/sslport"
  if [ ! -f "$dir/cert.pem" ] && command -v openssl >/dev/null 2>&1; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
      -subj /CN=127.0.0.1 -keyout "$dir/key.pem" -out "$dir/cert.pem" >/dev/null 2>&1 || rm -f "$dir/cert.pem"
  fi
  tries=0
  while [ $tries -lt 30 ]; do
    port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
    sslport=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ))
    ssl_server=""
    if [ -f "$dir/cert.pem" ] && [ "$sslport" != "$port" ]; then
      ssl_server="server { listen 127.0.0.1:$sslport ssl; ssl_certificate $dir/cert.pem; ssl_certificate_key $dir/key.pem; root $dir/root; }"
    fi
    cat > "$dir/nginx.conf" <<CONF
daemon on;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 512; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  default_type application/octet-stream;
  types { text/plain txt cat; }
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$port${MOX_NGINX_SNDBUF:+ sndbuf=$MOX_NGINX_SNDBUF};
    root $dir/root;
    location /slow/ { alias $dir/root/; limit_rate 32k; }
    location = /redirect-loop { return 302 /redirect-loop; }
    location = /redirect-to-file { return 302 file:///etc/hostname; }
    location /redirect/ { rewrite ^/redirect/(.*)\$ /\$1 redirect; }
    location /gz/ { alias $dir/root/; gzip on; gzip_types *; gzip_min_length 1; }
    location /noranges/ { alias $dir/root/; max_ranges 0; }
  }
  $ssl_server
}
CONF
    if "$nginx_bin" -c "$dir/nginx.conf" -p "$dir" 2>"$dir/start.err"; then
      echo "$port" > "$dir/port"
      [ -z "$ssl_server" ] || echo "$sslport" > "$dir/sslport"
      # wait until it answers
      i=0
      while [ $i -lt 50 ]; do
        if curl -s -o /dev/null "http://127.0.0.1:$port/"; then break; fi
        sleep 0.1; i=$((i + 1))
      done
      echo "nginx on 127.0.0.1:$port"
      exit 0
    fi
    tries=$((tries + 1))
  done
  cat "$dir/start.err" >&2
  exit 1
  ;;
stop)
  stop
  ;;
*)
  echo "usage: nginx-ctl.sh start|stop DIR" >&2
  exit 2
  ;;
esac
