#!/usr/bin/env bash
# bench/http_bench.sh [BUILD_DIR] [SECONDS]: the HTTP server core beside
# nginx, both on loopback, under wrk with keep-alive (4 threads, 16
# connections, SECONDS each, default 10). Prints requests/s and the p50/p99
# latency of /favicon.ico (the same file from both servers) and of
# /vcontroller.json (a state reply built per request), and the ratio of the
# favicon rates (ours / nginx; above 1 means ours is faster).
# Nothing leaves the machine: both servers listen where wrk reaches them on
# 127.0.0.1, and both are stopped by their process ids at the end.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$here/build"}
secs=${2:-10}
server="$build/bench/bench_http_server"
for tool in wrk nginx; do
  if ! command -v "$tool" >/dev/null; then
    echo "http_bench: $tool is not installed (scripts/install-deps.sh)" >&2
    exit 2
  fi
done
if [ ! -x "$server" ]; then
  echo "http_bench: $server is not built (cmake --build BUILD --target bench_http_server)" >&2
  exit 2
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A favicon of the usual kind: 16x16 in 32-bit colour.
if command -v convert >/dev/null; then
  convert -size 16x16 gradient:red-blue "$work/favicon.ico"
else
  head -c 1150 /dev/urandom > "$work/favicon.ico"
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ours=$(free_port)
theirs=$(free_port)

"$server" "$ours" $((secs * 3 + 30)) "$work/favicon.ico" > "$work/ours.log" 2>&1 &
pids+=($!)

mkdir -p "$work/www" "$work/nginx"
cp "$work/favicon.ico" "$work/www/"
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$theirs;
    root $work/www;
    location = /favicon.ico { default_type image/x-icon; add_header Cache-Control no-store; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
pids+=($!)

wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/favicon.ico" && return 0
    sleep 0.1
  done
  echo "http_bench: nothing answers on port $1" >&2
  exit 1
}
wait_port "$ours"
wait_port "$theirs"

# "rate p50 p99" of one wrk run; latencies in milliseconds.
run() {
  wrk -t4 -c16 -d"${secs}s" --latency "$1" > "$work/wrk.log" 2>&1
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rate = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    END { printf "%.0f %.3f %.3f", rate, p50, p99 }' "$work/wrk.log"
}

printf '%-34s %12s %10s %10s\n' "wrk -t4 -c16 -d${secs}s, keep-alive" "requests/s" "p50 ms" "p99 ms"
read -r r1 a1 b1 <<< "$(run "http://127.0.0.1:$ours/favicon.ico")"
printf '%-34s %12s %10s %10s\n' "CHttpServer /favicon.ico" "$r1" "$a1" "$b1"
read -r r2 a2 b2 <<< "$(run "http://127.0.0.1:$theirs/favicon.ico")"
printf '%-34s %12s %10s %10s\n' "nginx /favicon.ico" "$r2" "$a2" "$b2"
read -r r3 a3 b3 <<< "$(run "http://127.0.0.1:$ours/vcontroller.json")"
printf '%-34s %12s %10s %10s\n' "CHttpServer /vcontroller.json" "$r3" "$a3" "$b3"
awk -v a="$r1" -v b="$r2" 'BEGIN { if (b > 0) printf "favicon rate ratio (CHttpServer / nginx): %.2f\n", a / b }'
