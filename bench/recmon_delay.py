#!/usr/bin/env python3
"""Delay of the sound-input monitor on a PulseAudio daemon of its own,
beside PulseAudio's module-loopback between the same sinks. A click train
on the left channel is played through a combined sink into both a second
null sink (offered as a capture source with its channels swapped, which
the monitor takes as its input) and the session's sink "zt". Only
zt.monitor is recorded: each click is there twice, at once on the left
and after the monitor's delay on the right, so both onsets lie on one
timeline. (Two recordings of two null sinks do not: each sink's clock
starts at its own point, and their difference changed by more than 100 ms
from run to run.) While the clicks play, the PulseAudio latencies of the
monitor's capture and playback streams are read (pactl), so the report
shows how much of the delay is the sound server's.

usage: scripts/xsession.sh --pulse -- bench/recmon_delay.py SCRENVO-HARNESS [LOOPBACK-ARG ...]
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 44100
HARNESS = sys.argv[1]
# Further module-loopback arguments (for example latency_msec=20) after the harness.
LOOPBACK_ARGS = sys.argv[2:]
LATENCIES = []  # the monitor's streams, read while the clicks play


def pactl(*args):
    return subprocess.run(["pactl"] + list(args), check=True, capture_output=True, text=True,
                          timeout=10).stdout.strip()


def write_clicks(path, seconds=8, every=0.37):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        frames = bytearray(4 * RATE * seconds)
        t = 0.5
        while t < seconds - 0.5:
            at = int(t * RATE)
            for i in range(44):  # 1 ms, left only
                struct.pack_into("<hh", frames, 4 * (at + i), 20000, 0)
            t += every
        w.writeframes(bytes(frames))


def onsets(path, channel, threshold=8000, hold=0.1):
    with open(path, "rb") as f:
        data = f.read()
    found, last = [], -RATE
    for i in range(0, len(data) // 4):
        v = struct.unpack_from("<h", data, 4 * i + 2 * channel)[0]
        if abs(v) > threshold and i - last > hold * RATE:
            found.append(i)
        if abs(v) > threshold:
            last = i
    return found


def delays(tmp, run_path):
    clicks = os.path.join(tmp, "clicks.wav")
    write_clicks(clicks)
    rout = os.path.join(tmp, "out.raw")
    rec = subprocess.Popen(["parec", "--device=zt.monitor", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
                            "--raw", rout])
    try:
        run_path(lambda: subprocess.run(["paplay", "--device=both", clicks], timeout=30))
    finally:
        rec.terminate()
        rec.wait()
    direct, through = onsets(rout, 0), onsets(rout, 1)
    got = []
    for x in direct:
        later = [y for y in through if y >= x and y - x < RATE // 3]
        if later:
            got.append((later[0] - x) * 1000.0 / RATE)
    return got


def monitor_path(play):
    env = dict(os.environ, SDL_AUDIODRIVER="pulseaudio", QT_QPA_PLATFORM="offscreen")
    home = tempfile.mkdtemp(prefix="recmon-bench-")
    h = subprocess.Popen([HARNESS, "--home", home, "-c",
                          "launch; set Basic_RecMonInDevName ZemMonMic; recmon-select 規定の出力デバイス; "
                          "recmon-start; rec-run 14000; recmon-end; terminate"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(3)  # the capture's start-up
    done = threading.Event()

    def watch():
        while not done.wait(0.5):
            LATENCIES.append({k: stream_latencies(k) for k in ("source-outputs", "sink-inputs")})

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        play()
    finally:
        done.set()
        watcher.join()
    h.wait(timeout=60)
    shutil.rmtree(home, ignore_errors=True)


def loopback_path(play):
    module = pactl("load-module", "module-loopback", "source=monmic", "sink=zt", *LOOPBACK_ARGS)
    time.sleep(1)
    try:
        play()
    finally:
        pactl("unload-module", module)


def percentile(d, p):
    s = sorted(d)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def report(name, d):
    if not d:
        print(f"{name}: no click came through")
        return
    print(f"{name}: {len(d)} clicks, median delay {statistics.median(d):.1f} ms, "
          f"95th {percentile(d, 95):.1f} (min {min(d):.1f}, max {max(d):.1f})")


def stream_latencies(kind):
    """Buffer and device latency (ms) of the server's streams of one kind
    (sink-inputs, source-outputs), by the process that owns them."""
    found = []
    entry = {}
    for line in pactl("list", kind).splitlines():
        line = line.strip()
        if line.startswith(("Sink Input #", "Source Output #")):
            entry = {}
            found.append(entry)
        elif line.startswith("Buffer Latency:"):
            entry["buffer"] = int(line.split()[2]) / 1000.0
        elif line.startswith(("Sink Latency:", "Source Latency:")):
            entry["device"] = int(line.split()[2]) / 1000.0
        elif line.startswith("application.process.binary ="):
            entry["binary"] = line.split("=", 1)[1].strip().strip('"')
    return [e for e in found if e.get("binary", "").startswith("screnvo")]


def report_latencies(samples):
    for kind, what in (("source-outputs", "capture"), ("sink-inputs", "playback")):
        got = [e for s in samples for e in s[kind]]
        if not got:
            continue
        print(f"  monitor {what} stream: buffer {statistics.median(e.get('buffer', 0) for e in got):.1f} ms, "
              f"device {statistics.median(e.get('device', 0) for e in got):.1f} ms (median of {len(got)} readings)")


def main():
    if not os.environ.get("PULSE_SERVER") or not shutil.which("parec"):
        print("skipped: run under scripts/xsession.sh --pulse, with paplay and parec")
        return 77
    pactl("load-module", "module-null-sink", "sink_name=micsink")
    # The input's left channel reaches the monitor on the right.
    pactl("load-module", "module-remap-source", "master=micsink.monitor", "source_name=monmic",
          "channel_map=right,left", "master_channel_map=left,right", "source_properties=device.description=ZemMonMic")
    pactl("load-module", "module-combine-sink", "sink_name=both", "slaves=micsink,zt")
    time.sleep(1)
    with tempfile.TemporaryDirectory() as tmp:
        mon = delays(tmp, monitor_path)
        loop = delays(tmp, loopback_path)
    report("sound-input monitor", mon)
    report_latencies(LATENCIES)
    report("module-loopback", loop)
    if mon and loop:
        print(f"ratio monitor / loopback: {statistics.median(mon) / statistics.median(loop):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
