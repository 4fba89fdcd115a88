# Shared by the wrk benchmarks (sourced): the tools they need, a work folder
# removed at exit with the servers started into it, a free loopback port,
# nginx serving one favicon on loopback, and one wrk run read as figures.
# Nothing leaves the machine: every server listens on 127.0.0.1 and is
# stopped by its process id at the end.

# wrk_require NAME TOOL...: exits 2 when a tool is missing.
wrk_require() {
  local name=$1
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$name: $tool is not installed (scripts/install-deps.sh)" >&2
      exit 2
    fi
  done
}

work=$(mktemp -d)
pids=()
wrk_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap wrk_cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_nginx PORT FAVICON: nginx on 127.0.0.1:PORT serving FAVICON as
# /favicon.ico, uncached like ours, with keep-alive for the whole run.
start_nginx() {
  mkdir -p "$work/www" "$work/nginx"
  cp "$2" "$work/www/favicon.ico"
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
    listen 127.0.0.1:$1;
    root $work/www;
    location = /favicon.ico { default_type image/x-icon; add_header Cache-Control no-store; }
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work/nginx" &
  pids+=($!)
}

# wait_port PORT [PATH]: until 127.0.0.1:PORT answers PATH (10 s at most).
wait_port() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1${2:-/favicon.ico}" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  exit 1
}

# wrk_run URL SECONDS: "rate p50 p99" of one wrk run with keep-alive (4
# threads, 16 connections); latencies in milliseconds.
wrk_run() {
  wrk -t4 -c16 -d"$2s" --latency "$1" > "$work/wrk.log" 2>&1
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec:/ { rate = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    END { printf "%.0f %.3f %.3f", rate, p50, p99 }' "$work/wrk.log"
}

# wrk_compare NAME OURS THEIRS SECONDS: the table of the benchmarks: the
# favicon from our server (port OURS, called NAME) and from nginx (port
# THEIRS), then our /vcontroller.json, and the ratio of the favicon rates
# (above 1: ours faster).
wrk_compare() {
  local r1 a1 b1 r2 a2 b2 r3 a3 b3
  printf '%-34s %12s %10s %10s\n' "wrk -t4 -c16 -d${4}s, keep-alive" "requests/s" "p50 ms" "p99 ms"
  read -r r1 a1 b1 <<< "$(wrk_run "http://127.0.0.1:$2/favicon.ico" "$4")"
  printf '%-34s %12s %10s %10s\n' "$1 /favicon.ico" "$r1" "$a1" "$b1"
  read -r r2 a2 b2 <<< "$(wrk_run "http://127.0.0.1:$3/favicon.ico" "$4")"
  printf '%-34s %12s %10s %10s\n' "nginx /favicon.ico" "$r2" "$a2" "$b2"
  read -r r3 a3 b3 <<< "$(wrk_run "http://127.0.0.1:$2/vcontroller.json" "$4")"
  printf '%-34s %12s %10s %10s\n' "$1 /vcontroller.json" "$r3" "$a3" "$b3"
  awk -v a="$r1" -v b="$r2" -v l="$1" 'BEGIN { if (b > 0) printf "favicon rate ratio (%s / nginx): %.2f\n", l, a / b }'
}
