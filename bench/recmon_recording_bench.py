#!/usr/bin/env python3
"""The recording monitor during a real display recording: testcard paints
numbered stripes over a 1920 x 1080 screen at 30 frames a second, the
controller records display 0 at 30 fps to MP4, and the harness's CPU share
(user + system over wall time, % of one core, from /proc) is taken over the
same length with the monitor closed and then open (960 x 540 view).

Latency: while the monitor is open, its view is polled every 5 ms; each poll
gives the stripe number it shows, and testcard's once-a-second "frame N"
lines give when each number was painted (N at its line's time, the rest by
the 30/s pace). The first poll that shows a number, less that number's paint
time, is its paint-to-monitor delay (an upper bound by at most the poll's
own 5 ms and round trip; a number still shown at later polls counts once,
so the time a frame stays on screen is not added). Targets: the monitor adds at most 10 % of one core;
the median delay is at most two frame intervals beyond the capture's.

usage: scripts/xsession.sh --wm -- bench/recmon_recording_bench.py SCRENVO-HARNESS TESTCARD [SECONDS]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "tests", "tools"))
from harness_run import Session  # noqa: E402

RATE = 30


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def share(pid, seconds):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    home = tempfile.mkdtemp(prefix="recmon_bench.")
    card = subprocess.Popen([testcard, "--size", "1920x1080", "--rate", str(RATE)], stdout=subprocess.PIPE,
                            text=True)
    painted = []  # (frame number, monotonic time of its report)

    def read_card():
        for line in card.stdout:
            if line.startswith("frame "):
                painted.append((int(line.split()[1]), time.monotonic()))

    threading.Thread(target=read_card, daemon=True).start()
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    session = Session(harness, home, env, timeout_s=30)
    try:
        for verb in ("load", "set RecMode_DisplayNo 0", "set RecMode_AreaSet 0", "set RecMode_OutRes 0",
                     f"set RecMode_FrameRate {RATE}", "set RecMode_Audio 0", f"set RecMode_Path {home}/rec.mp4",
                     "set RecMode_AddDate 0", "set RecMode_ZEMOut 0", "set RecMode_TimeLimit 0",
                     "set Basic_RecVideoX 0", "set Basic_RecVideoY 0", "set Basic_RecVideoW 960",
                     "set Basic_RecVideoH 540", "set Basic_RecVideoF 0", "save", "launch"):
            session.send(verb)
        session.until("launched")
        session.send("rec-start")
        session.until("rec-started")
        time.sleep(3)  # the encoder settles
        closed = share(session.p.pid, seconds)

        session.send("monitor-open")
        session.until("monitor-state")
        time.sleep(1)
        opened = share(session.p.pid, seconds)

        delays = []
        seen = set()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            session.send("monitor-state")
            _, ev = session.until("monitor-state")
            now = time.monotonic()
            shown = (ev or {}).get("shown", -1)
            if shown > 0 and painted and shown not in seen:
                seen.add(shown)
                n, t = min(painted, key=lambda p: abs(p[0] - shown))
                delays.append(1000.0 * (now - (t + (shown - n) / RATE)))
            time.sleep(0.005)
        session.send("rec-stop")
        session.until("rec-stopped")
        session.close()
    finally:
        card.kill()

    print(f"recording monitor during a 1920x1080 {RATE} fps display recording, {seconds} s each")
    print(f"  harness CPU: monitor closed {closed:.1f} %, open {opened:.1f} %: "
          f"the monitor adds {opened - closed:.1f} % of one core (target <= 10 %)")
    if delays:
        delays.sort()
        print(f"  paint to monitor (first poll showing each frame, {len(delays)} frames): median {statistics.median(delays):.1f} ms, "
              f"95th percentile {delays[int(0.95 * (len(delays) - 1))]:.1f} ms "
              f"(target median <= capture latency + {2000 // RATE} ms)")
    else:
        print("  paint to monitor: no stripe number read")


if __name__ == "__main__":
    main()
