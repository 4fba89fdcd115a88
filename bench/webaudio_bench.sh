#!/usr/bin/env bash
# bench/webaudio_bench.sh [BUILD_DIR] [SECONDS]: web audio under 0, 1, 4 and
# 16 listeners polling "/wavdata.wav" as the listening page does (each in
# its own process, one keep-alive connection each), with ZE-ADPCM (0x81) and
# with PCM (0x01) at 44.1 kHz stereo, SECONDS each (default 10). Prints the
# server's CPU beside playback (the run's CPU less that of the run without
# listeners, in percent of one core), the missed-block rate read from the
# block numbers, and the body bytes per second per listener.
# Nothing leaves the machine: the server listens on 127.0.0.1 and is waited
# for; the listeners are stopped by their process ids.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$here/build-bench"}
secs=${2:-10}
server="$build/bench/bench_webaudio"
port=${WEBAUDIO_BENCH_PORT:-18437}
if [ ! -x "$server" ]; then
  echo "webaudio_bench: $server is not built (cmake --build BUILD --target bench_webaudio)" >&2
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

cat > "$work/listener.py" <<'PY'
import http.client, json, sys, time
port, secs = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + secs
received = missed = body_bytes = 0
last = 0
conn = None
start = time.monotonic()
while time.monotonic() < end:
    try:
        if conn is None:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", "/wavdata.wav?D=%d" % last, headers={"Host": "127.0.0.1"})
        reply = conn.getresponse()
        body = reply.read()
        if reply.getheader("Connection", "").lower() == "close":
            conn.close()
            conn = None
    except (OSError, http.client.HTTPException):
        if conn is not None:
            conn.close()
        conn = None
        time.sleep(0.05)
        continue
    if len(body) < 6:
        continue
    number = body[0]
    if last:
        missed += (number - last - 1) % 255
    last = number
    received += 1
    body_bytes += len(body)
elapsed = time.monotonic() - start
print(json.dumps({"received": received, "missed": missed, "bytes_per_s": body_bytes / elapsed}))
PY

run() {  # settings listeners
  local settings=$1 n=$2
  "$server" "$port" "$secs" "$settings" > "$work/server.json" &
  local server_pid=$!
  sleep 0.3
  local lp=()
  for ((i = 0; i < n; i++)); do
    python3 "$work/listener.py" "$port" "$(echo "$secs - 0.6" | bc -l)" > "$work/l$i.json" &
    lp+=($!)
    pids+=($!)
  done
  wait "$server_pid"
  for p in "${lp[@]}"; do wait "$p"; done
  python3 - "$work" "$n" <<'PY'
import json, sys, os
work, n = sys.argv[1], int(sys.argv[2])
s = json.load(open(os.path.join(work, "server.json")))
rec = mis = 0; bps = 0.0
for i in range(n):
    l = json.load(open(os.path.join(work, "l%d.json" % i)))
    rec += l["received"]; mis += l["missed"]; bps += l["bytes_per_s"]
rate = 100.0 * mis / (rec + mis) if rec + mis else 0.0
print("%.4f %.3f %.2f %.0f" % (s["cpu_s"], s["wall_s"], rate, bps / n if n else 0))
PY
}

printf '%-8s %9s %12s %10s %12s\n' format listeners "server CPU%" "missed %" "bytes/s each"
for settings in 0x81 0x01; do
  name=$([ "$settings" = 0x81 ] && echo ZE-ADPCM || echo PCM)
  read -r base_cpu base_wall _ _ < <(run "$settings" 0)
  for n in 1 4 16; do
    read -r cpu wall missed bps < <(run "$settings" "$n")
    share=$(echo "($cpu / $wall - $base_cpu / $base_wall) * 100" | bc -l)
    printf '%-8s %9d %12.2f %10.2f %12.0f\n' "$name" "$n" "$share" "$missed" "$bps"
  done
done
