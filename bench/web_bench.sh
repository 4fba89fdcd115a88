#!/usr/bin/env bash
# bench/web_bench.sh [BUILD_DIR] [SECONDS]: the player's web application
# (zemplayer-harness with the web remote on) beside nginx, both on loopback,
# under wrk with keep-alive (4 threads, 16 connections, SECONDS each, default
# 10), while the harness plays a 720p movie with sound through the real
# playback engine. Prints requests/s and the p50/p99 latency of /favicon.ico
# (the same file from both servers) and of /vcontroller.json (the playing
# state, built per request), and the ratio of the favicon rates (ours /
# nginx; above 1 means ours is faster).
# Nothing leaves the machine: both servers listen where wrk reaches them on
# 127.0.0.1, and both are stopped by their process ids at the end.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$here/build"}
secs=${2:-10}
harness="$build/player/tests/tools/zemplayer-harness"
# shellcheck source=wrk_common.sh
. "$here/bench/wrk_common.sh"
wrk_require web_bench wrk nginx curl ffmpeg
if [ ! -x "$harness" ]; then
  echo "web_bench: $harness is not built (cmake --build BUILD --target zemplayer-harness)" >&2
  exit 2
fi
resources="$build/player/resources"

# A movie that outlasts the three runs: 720p at 30 frames/s with a tone.
play_secs=$((secs * 3 + 30))
mkdir -p "$work/lib/movies" "$work/home"
movie="$work/lib/movies/load.mp4"
codec=mpeg4
ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx264 && codec=libx264
if ! ffmpeg -v error -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=$play_secs" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$play_secs" \
    -c:v "$codec" -b:v 4M -c:a aac -ac 2 -y "$movie"; then
  echo "web_bench: ffmpeg could not make the movie" >&2
  exit 2
fi

# The web remote first opens and plays the movie on its side (the state its
# replies report), then the playback verbs open it in the real engine and
# play it, which loads the machine as a playing movie does.
ours=$(free_port)
QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy ZEM_RESOURCE_DIR="$resources" \
  "$harness" --home "$work/home" -c "load; web-library $work/lib; web-remote on $ours;
    post CMD_OPEN $movie; post CMD_PLAY; sync; open $movie; play; web-serve $((play_secs + 10)); quit" \
  > "$work/harness.log" 2>&1 &
pids+=($!)
start_nginx "$(free_port)" "$resources/WebData/favicon.ico"
theirs=$(sed -n 's/^ *listen 127.0.0.1:\([0-9]*\);/\1/p' "$work/nginx.conf")
wait_port "$ours" /vcontroller.json
wait_port "$theirs"
for _ in $(seq 100); do
  grep -q '"event":"play"' "$work/harness.log" && break
  sleep 0.1
done
if ! grep -q '"event":"play","play_stat":1' "$work/harness.log"; then
  echo "web_bench: the movie does not play:" >&2
  grep '"event":"\(open\|play\|error\)"' "$work/harness.log" >&2
  exit 1
fi
state=$(curl -s "http://127.0.0.1:$ours/vcontroller.json")
if ! grep -q '"inplay" : "1"' <<< "$state"; then
  echo "web_bench: /vcontroller.json does not report the playing movie: $state" >&2
  exit 1
fi

wrk_compare CWebServer "$ours" "$theirs" "$secs"
# The engine's position timer reports the end of the movie; before the runs
# were over it would have left part of them without the load.
if grep -q '"event":"\(timer-end\|error\|message\)"' "$work/harness.log"; then
  echo "web_bench: the movie stopped during the runs:" >&2
  grep '"event":"\(timer-end\|error\|message\)"' "$work/harness.log" >&2
  exit 1
fi
