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
# shellcheck source=wrk_common.sh
. "$here/bench/wrk_common.sh"
wrk_require http_bench wrk nginx curl
if [ ! -x "$server" ]; then
  echo "http_bench: $server is not built (cmake --build BUILD --target bench_http_server)" >&2
  exit 2
fi

# A favicon of the usual kind: 16x16 in 32-bit colour.
if command -v convert >/dev/null; then
  convert -size 16x16 gradient:red-blue "$work/favicon.ico"
else
  head -c 1150 /dev/urandom > "$work/favicon.ico"
fi

ours=$(free_port)
theirs=$(free_port)

"$server" "$ours" $((secs * 3 + 30)) "$work/favicon.ico" > "$work/ours.log" 2>&1 &
pids+=($!)
start_nginx "$theirs" "$work/favicon.ico"
wait_port "$ours"
wait_port "$theirs"

wrk_compare CHttpServer "$ours" "$theirs" "$secs"
