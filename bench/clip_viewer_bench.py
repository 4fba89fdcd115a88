#!/usr/bin/env python3
"""The clip viewer on Xvfb: the time from xclip putting a 4000 x 3000 PNG
(colour gradients, about the size of a compressed screenshot) on
the clipboard to the viewer's first paint of it (fitted to the window),
median of 20 runs, and the idle cost of the 0.1 s clipboard poll (the
harness's CPU share over 30 s with the viewer shown and nothing changing).
The wait starts in the harness just before xclip is started, so each time
also holds xclip's start-up.

usage: scripts/xsession.sh --wm --size 1280x720 -- bench/clip_viewer_bench.py SCRENVO-HARNESS
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "tests", "tools"))
from harness_run import Session  # noqa: E402

W, H, RUNS, IDLE_S = 4000, 3000, int(os.environ.get("RUNS", 20)), int(os.environ.get("IDLE_S", 30))


def write_png(path):
    line = bytearray([0])
    for x in range(W):
        line += bytes((x % 256, (x // 16) % 256, 120))
    data = bytes(line) * H

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xffffffff)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(data, 6)) + chunk(b"IEND", b""))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    harness = sys.argv[1]
    if not shutil.which("xclip"):
        sys.exit("xclip missing")
    home = tempfile.mkdtemp(prefix="clipbench-")
    procs = []
    try:
        png = os.path.join(home, "big.png")
        write_png(png)
        s = Session(harness, home, dict(os.environ, QT_QPA_PLATFORM="xcb"), timeout_s=30)
        s.send("launch")
        s.until("launched")
        for key, value in (("Basic_ClipViewerW", 800), ("Basic_ClipViewerH", 600), ("ClipViewer_AutoUpdate", 1)):
            s.send("set %s %d" % (key, value))
        s.send("clip show")
        s.send("clip-mode 0")
        s.send("clip-state")
        _, st = s.until("clip-state")
        scale = min(st["viewW"] / W, st["viewH"] / H)
        want = (int(W * scale), int(H * scale))
        times, ahead = [], 0
        for _ in range(RUNS):
            s.send("clip-clear")
            s.send("clip-wait %d %d 10000" % want)
            time.sleep(0.05)  # the harness is in its wait
            procs.append(subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            _, st = s.until("clip-state")
            if st and (st["sw"], st["sh"]) == want:
                times.append(st["ms"] - 50)
                ahead = st.get("ahead", 0)
        print("copy to first paint, %dx%d PNG, %d of %d runs: median %.0f ms (min %.0f, max %.0f)" %
              (W, H, len(times), RUNS, statistics.median(times), min(times), max(times)))
        print("pictures decoded ahead of the poll: %d of %d" % (ahead, RUNS))

        s.send("clip-wait 0 0 %d" % (IDLE_S * 1000 + 5000))
        time.sleep(2)
        c0, t0 = cpu_seconds(s.p.pid), time.monotonic()
        time.sleep(IDLE_S)
        c1, t1 = cpu_seconds(s.p.pid), time.monotonic()
        s.until("clip-state")
        print("idle poll: %.2f %% of one core over %.0f s" % (100.0 * (c1 - c0) / (t1 - t0), t1 - t0))
        s.close()
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
