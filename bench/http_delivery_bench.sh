#!/usr/bin/env bash
# bench/http_delivery_bench.sh [BUILD_DIR] [SECONDS]: the HTTP server core's
# Delivery profile beside nginx, both on loopback and serving the same
# folder: wrk -t4 -c16 keep-alive on a 4 KB file (SECONDS, default 10) and
# curl of a 1 GB file, each printed with the ratio ours / nginx (above 1
# means ours is faster). Nothing leaves the machine; both servers are
# stopped by their process ids at the end.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$here/build"}
secs=${2:-10}
server="$build/bench/bench_http_delivery"
# shellcheck source=wrk_common.sh
. "$here/bench/wrk_common.sh"
wrk_require http_delivery_bench wrk nginx curl
if [ ! -x "$server" ]; then
  echo "http_delivery_bench: $server is not built (cmake --build BUILD --target bench_http_delivery)" >&2
  exit 2
fi

mkdir -p "$work/www" "$work/nginx"
# nginx's workers drop root: they must be able to read the served files.
chmod 755 "$work" "$work/www"
head -c 4096 /dev/urandom > "$work/www/page.bin"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"

ours=$(free_port)
theirs=$(free_port)

"$server" "$ours" $((secs * 3 + 120)) "$work/www" > "$work/ours.log" 2>&1 &
pids+=($!)

cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$theirs;
    root $work/www;
    location / { default_type application/octet-stream; add_header Cache-Control no-store; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
pids+=($!)

wait_port "$ours" /page.bin
wait_port "$theirs" /page.bin

# Requests/s of one wrk run; 0 when any reply was not a success.
rate() {
  wrk -t4 -c16 -d"${secs}s" "$1" > "$work/wrk.log" 2>&1
  awk '/Non-2xx/ { bad = 1 } /Requests\/sec:/ { r = $2 } END { printf "%.0f", bad ? 0 : r }' "$work/wrk.log"
}
# Bytes per second of one download to /dev/null; 0 unless it was a 200.
download() { curl -s -o /dev/null -w '%{http_code} %{speed_download}' "$1" | awk '{ print ($1 == 200 ? $2 : 0) }'; }

r1=$(rate "http://127.0.0.1:$ours/page.bin")
r2=$(rate "http://127.0.0.1:$theirs/page.bin")
d1=$(download "http://127.0.0.1:$ours/big.bin")
d2=$(download "http://127.0.0.1:$theirs/big.bin")
printf '%-40s %14s %14s %8s\n' "" "CHttpServer" "nginx" "ratio"
awk -v a="$r1" -v b="$r2" 'BEGIN { printf "%-40s %14.0f %14.0f %8.2f\n", "wrk -t4 -c16 4 KB file, requests/s", a, b, (b > 0 ? a / b : 0) }'
awk -v a="$d1" -v b="$d2" 'BEGIN { printf "%-40s %14.0f %14.0f %8.2f\n", "curl 1 GB file, MB/s", a / 1e6, b / 1e6, (b > 0 ? a / b : 0) }'
