#!/usr/bin/env bash
# bench/delivery_channels_bench.sh [BUILD_DIR] [SECONDS]: the delivery
# server's live channels with loopback clients (SECONDS each, default 10):
# 16 viewers of a 1280 x 720 picture channel fed at 30 frames/s, beside
# nginx serving a JPEG of the same picture to 16 clients at the same pace
# (nginx's CPU read from /proc); then sound fed in real time in 10 ms
# pieces to 1 and 16 long-polling listeners. Nothing leaves the machine;
# nginx is stopped by its process id at the end.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$here/build"}
secs=${2:-10}
bench="$build/bench/bench_delivery_channels"
# shellcheck source=wrk_common.sh
. "$here/bench/wrk_common.sh"
wrk_require delivery_channels_bench nginx curl
if [ ! -x "$bench" ]; then
  echo "delivery_channels_bench: $bench is not built (cmake --build BUILD --target bench_delivery_channels)" >&2
  exit 2
fi
mkdir -p "$work/res"
cp -r "$here/delivery/resources/WebData" "$work/res/WebData"
"$bench" pictures "$secs" "$work/res/WebData" 2>/dev/null

chmod 755 "$work"
mkdir -p "$work/www"
chmod 755 "$work/www"
"$bench" write-jpeg "$work/picture.jpg"
port=$(free_port)
start_nginx "$port" "$work/picture.jpg"
wait_port "$port"
ticks=$(getconf CLK_TCK)
nginx_cpu() {
  local total=0 pid
  for pid in $(pgrep -f "nginx -c $work/nginx.conf") $(pgrep -f "nginx: worker process"); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
before=$(nginx_cpu)
"$bench" fetch "$port" /favicon.ico "$secs"
after=$(nginx_cpu)
awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$secs" \
  'BEGIN { printf "nginx CPU %.2f cores (all nginx workers on the machine)\n", (b - a) / t / s }'

"$bench" sound "$secs" "$work/res/WebData" 2>/dev/null
