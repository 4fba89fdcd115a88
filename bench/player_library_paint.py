#!/usr/bin/env python3
"""The library at start in the real program: from the window showing to the
library view's first paint, and to its shown thumbnails being filled.

usage: bench/player_library_paint.py ZEMPLAYER [MOVIES] [RUNS]

Makes a library of MOVIES (default 200) copies of a small H.264 clip
(ffmpeg), lets one start of ZEMPlayer (library at start) make every shown
thumbnail into the folder's cache, then starts it RUNS times (default 5) on
the same Xvfb. Each start is timed from the process start to its window
showing (xdotool), and from the window showing to the view's background
colour on the screen (first paint) and to every box of the first row
showing a picture (thumbnails filled); the screen is read straight from the
X server (libX11 through ctypes), about every 2 ms. Prints the medians,
least and most. Never a test.
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "player", "app", "tests"))
sys.path.insert(0, HERE)
import zemplayer_xvfb as x  # noqa: E402  (the Xvfb display of the end-to-end tests)
from player_vs_mpv import RowReader  # noqa: E402  (rows read from the X server)

BACK = (0x40, 0x40, 0xC0)  # the library view's background (a local folder)
BOX_CX, BOX_CY, HEADER = 148, 158, 25  # cell and header at s = 1 (points)


def box_centres(win_x, win_y, width, count):
    """Screen x of the first row's box centres and their y (as the end-to-end
    library case lays them out)."""
    columns = max(1, (width - 16) // BOX_CX)
    left = (width - (columns * BOX_CX + 16)) // 2 + 8 + 10
    xs = [win_x + left + i * BOX_CX + 64 for i in range(min(columns, count))]
    return xs, win_y + HEADER + 64


def window_of(display, pid):
    out = display.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "ZEMPlayer"]).split()
    return out[0] if out else None


def geometry(display, win):
    out = display.run(["xwininfo", "-id", win])
    v = {}
    for line in out.splitlines():
        if ":" in line:
            k, _, val = line.strip().partition(":")
            v[k.strip()] = val.strip()
    return int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]), int(v["Height"])


def one_start(display, screen, exe, home, movies):
    """(to the window, to the first paint, to the thumbnails) in ms; None
    for a step that never came (20 s)."""
    env = dict(display.env, HOME=home, ZEM_NET_LOOPBACK_ONLY="1", SDL_AUDIODRIVER="disk",
               SDL_DISKAUDIOFILE=os.path.join(home, "audio.raw"), QT_QPA_PLATFORM="xcb")
    start = time.monotonic()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times = [None, None, None]
    try:
        deadline = start + 20
        win = None
        while win is None and time.monotonic() < deadline:
            win = window_of(display, proc.pid)
        if win is None:
            return times
        shown = time.monotonic()
        times[0] = (shown - start) * 1e3
        wx, wy, ww, _ = geometry(display, win)
        xs, yc = box_centres(wx, wy, ww, movies)
        while time.monotonic() < deadline:
            row = screen.read(wx, yc, ww)
            now = time.monotonic()

            def rgb(sx):
                i = (sx - wx) * 4
                return row[i + 2], row[i + 1], row[i]

            if times[1] is None and x.near(rgb(wx + 4), BACK, 30):
                times[1] = (now - shown) * 1e3
            if times[1] is not None and all(not x.near(rgb(sx), (0, 0, 0), 20) and not x.near(rgb(sx), BACK, 30)
                                            for sx in xs):
                times[2] = (now - shown) * 1e3
                break
            time.sleep(0.002)
        return times
    finally:
        proc.kill()
        proc.wait()


def summary(what, values):
    got = [v for v in values if v is not None]
    if not got:
        return "%-34s never" % what
    return "%-34s median %7.1f ms  least %7.1f  most %7.1f  (%d of %d)" % (
        what, statistics.median(got), min(got), max(got), len(got), len(values))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    movies = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory(prefix="zemplayer-libpaint-") as work:
        clip = os.path.join(work, "clip.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                        "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip], check=True)
        display = x.Display(work)
        try:
            home = os.path.join(work, "home")
            os.makedirs(home)
            first = x.Player(display, home, exe, [], os.path.join(home, "audio.raw"))
            assert first.quit() == 0
            lib = os.path.join(home, "Library")
            os.makedirs(lib)
            for i in range(movies):
                shutil.copy(clip, os.path.join(lib, "clip%04d.mp4" % i))
            cfg = x.read_config(home)
            path = lib.encode() + b"\0"
            cfg[x.OFF_LIB_PATH:x.OFF_LIB_PATH + len(path)] = path
            struct.pack_into("<i", cfg, x.OFF_STARTUP, 1)
            struct.pack_into("<i", cfg, x.OFF_RESUME_MODE, 2)
            x.write_config(home, cfg)
            screen = RowReader(display.env["DISPLAY"])
            # The first start makes the shown thumbnails into the cache.
            made = one_start(display, screen, exe, home, movies)
            if made[2] is None:
                print("the first start never showed its thumbnails")
                return 1
            time.sleep(1.0)
            rows = [one_start(display, screen, exe, home, movies) for _ in range(runs)]
        finally:
            display.close()
    print("library at start, %d movies, %d starts (load %s)" % (movies, runs, os.getloadavg()))
    print(summary("process start to window", [r[0] for r in rows]))
    print(summary("window to first paint", [r[1] for r in rows]))
    print(summary("window to thumbnails filled", [r[2] for r in rows]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
