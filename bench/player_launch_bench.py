#!/usr/bin/env python3
"""Launch to first picture: zemplayer beside ffplay, same Xvfb, same files.

usage: bench/player_launch_bench.py ZEMPLAYER ZEMCONV [RUNS]

Makes a 1080p H.264 MP4 of one plain colour (ffmpeg) and its ZEM DCT+
conversion (zemconv), then times, for each file and each player, from the
process start until a screenshot shows the colour at the screen's centre
(screenshots are polled, so both figures carry the same grab interval).
ffplay cannot read ZEM files, so the ZEM row's peer figure is ffplay on the
MP4 the ZEM file was converted from.
Prints the median of RUNS launches and the difference. Never a test.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "player", "app", "tests"))
import zemplayer_xvfb as x  # noqa: E402  (the Xvfb display and screenshots of the end-to-end tests)

COLOUR = (32, 192, 64)


def first_picture(display, argv, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = start + 30
        while time.monotonic() < deadline:
            shot = display.shot()
            if os.environ.get("BENCH_DEBUG"):
                print(round(time.monotonic() - start, 2), x.pixel(shot, x.SCREEN_W // 2, x.SCREEN_H // 2))
            if x.near(x.pixel(shot, x.SCREEN_W // 2, x.SCREEN_H // 2), COLOUR, 32):
                return time.monotonic() - start
        return float("nan")
    finally:
        proc.kill()
        proc.wait()


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    player, conv = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory(prefix="zemplayer-bench-") as work:
        mp4 = os.path.join(work, "c1080.mp4")
        zem = os.path.join(work, "c1080.zem")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=0x%02X%02X%02X:size=1920x1080:rate=30" % COLOUR, "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", mp4], check=True)
        subprocess.run([conv, "-y", "-i", mp4, "-vcodec", "ZEM3-DCT+", zem], check=True, stdout=subprocess.DEVNULL)
        display = x.Display(work)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(display.env, HOME=home, ZEM_NET_LOOPBACK_ONLY="1", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=os.path.join(work, "audio.raw"))
        try:
            print("%-22s %12s %12s %10s" % ("file", "zemplayer s", "ffplay s", "diff s"))
            # ffplay has no ZEM reader: its figure for the ZEM row is the
            # same picture from the MP4 the ZEM file was made of.
            for name, path in (("1080p H.264 MP4", mp4), ("1080p ZEM DCT+", zem)):
                ours = [first_picture(display, [player, path], env) for _ in range(runs)]
                peer = [first_picture(display, ["ffplay", "-autoexit", "-loglevel", "quiet", mp4], env)
                        for _ in range(runs)]
                a, b = statistics.median(ours), statistics.median(peer)
                print("%-22s %12.3f %12.3f %+10.3f" % (name, a, b, a - b))
        finally:
            display.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
