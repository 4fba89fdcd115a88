"""The clip viewer on an X display with a window manager (run inside
scripts/xsession.sh --wm --size 1280x720): a picture another program puts
on the clipboard (xclip) is shown at the next poll, at real size pixel for
pixel and fitted to the window with the file's colours where they belong;
with auto update off a new picture waits until it is switched on again;
clearing empties the view until the same picture is copied again;
delivery hands the picture to channel 3 at once and switching it off
clears the channel; a saved PNG has the clipboard picture's size
(identify); a dropped PNG goes onto the clipboard (xclip reads it back);
closing stores the frame and reopening uses it. xclip's pictures are
fetched when the clipboard changes and decoded on the viewer's worker
thread.

    check_clip.py HARNESS"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from check_mirror import png_pixels
from harness_run import Session, check, finish

# Quadrant colours of the test pictures: top-left, top-right, bottom-left,
# bottom-right.
COLOURS = ((230, 40, 40), (40, 200, 60), (50, 60, 220), (240, 220, 30))


def write_png(path, w, h):
    """An RGB PNG of four coloured quadrants."""
    rows = b""
    for y in range(h):
        line = bytearray(b"\x00")
        for x in range(w):
            line += bytes(COLOURS[(2 if y >= h // 2 else 0) + (1 if x >= w // 2 else 0)])
        rows += bytes(line)

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xffffffff)

    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def near(a, b, tol=6):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class Clipboard:
    """xclip serving one file on the CLIPBOARD selection until replaced."""

    def __init__(self):
        self.procs = []

    def put(self, path):
        self.procs.append(subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
                                            path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()


def screenshot(s, path):
    s.send("grab " + path)
    _, ev = s.until("grab")
    if not ev or not ev.get("ok"):
        return 0, 0, []
    with open(path, "rb") as f:
        return png_pixels(f.read())


def main():
    harness = sys.argv[1]
    if not shutil.which("xclip") or not shutil.which("identify"):
        print("xclip or identify missing")
        sys.exit(77)
    home = tempfile.mkdtemp(prefix="clip-")
    clip = Clipboard()
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    try:
        first = os.path.join(home, "first.png")
        second = os.path.join(home, "second.png")
        dropped = os.path.join(home, "dropped.png")
        write_png(first, 200, 100)
        write_png(second, 320, 160)
        write_png(dropped, 90, 70)
        s = Session(harness, home, env)
        s.send("launch")
        s.until("launched")
        for key, value in (("Basic_ClipViewerX", 100), ("Basic_ClipViewerY", 100), ("Basic_ClipViewerW", 640),
                           ("Basic_ClipViewerH", 480), ("ClipViewer_AutoUpdate", 1), ("Basic_DeliveryClip", 0)):
            s.send("set %s %d" % (key, value))
        s.send("clip show")
        s.send("clip-mode 3")

        # Real size: the file pixel for pixel, centred.
        clip.put(first)
        s.send("clip-wait 200 100")
        _, st = s.until("clip-state")
        check(st and (st["w"], st["h"], st["sw"], st["sh"]) == (200, 100, 200, 100), "shown at real size: %s" % st)
        check(st and not st["hbar"] and not st["vbar"], "no scroll bars: %s" % st)
        if st and st["sw"]:
            sw, sh, rows = screenshot(s, os.path.join(home, "shot1.png"))
            vx, vy = st["vx"], st["vy"]
            got = [rows[vy + y][vx + x] for x, y in ((10, 10), (190, 10), (10, 90), (190, 90))] if rows else []
            check(len(got) == 4 and all(near(g, c) for g, c in zip(got, COLOURS)), "screen colours: %s" % got)

        # Fit to the window: the quadrants scaled by the mode.
        s.send("clip-mode 0")
        s.send("clip-state")
        _, st = s.until("clip-state")
        scale = min(st["viewW"] / 200, st["viewH"] / 100) if st else 0
        want = (int(200 * scale), int(100 * scale))
        check(st and (st["sw"], st["sh"]) == want, "fitted size %s: %s" % (want, st))
        if st and st["sw"]:
            s.send("clip-wait %d %d" % want)
            _, st = s.until("clip-state")
            _, _, rows = screenshot(s, os.path.join(home, "shot2.png"))
            vx, vy, w, h = st["vx"], st["vy"], st["sw"], st["sh"]
            got = [rows[vy + int(h * fy)][vx + int(w * fx)] for fx, fy in
                   ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75))] if rows else []
            check(len(got) == 4 and all(near(g, c) for g, c in zip(got, COLOURS)), "fitted colours: %s" % got)
        s.send("clip-mode 3")

        # Auto update off: the new picture waits.
        s.send("clip-auto off")
        clip.put(second)
        s.send("clip-wait 320 160 1500")
        _, st = s.until("clip-state")
        check(st and (st["sw"], st["sh"]) == (200, 100), "auto update off keeps the picture: %s" % st)
        s.send("clip-auto on")
        s.send("clip-wait 320 160")
        _, st = s.until("clip-state")
        check(st and (st["sw"], st["sh"]) == (320, 160), "switched on, the new picture: %s" % st)

        # Clearing, then the same picture copied again.
        s.send("clip-clear")
        s.send("clip-wait 1 1 500")
        _, st = s.until("clip-state")
        check(st and st["sw"] == 0 and st["w"] == 0, "cleared: %s" % st)
        clip.put(second)
        s.send("clip-wait 320 160")
        _, st = s.until("clip-state")
        check(st and (st["sw"], st["sh"]) == (320, 160), "copied again, shown again: %s" % st)
        # Pictures that xclip offers are fetched when the clipboard changes
        # and decoded on the worker thread (the poll may rarely come first).
        check(st and st["ahead"] >= 1, "xclip's pictures decoded ahead of the poll: %s" % st)

        # Delivery on channel 3.
        s.send("clip-deliver on")
        s.send("clip-state")
        seen, _ = s.until("clip-state")
        puts = [e for e in seen if e.get("ev") == "put-frame"]
        check(puts == [{"ev": "put-frame", "channel": 3, "w": 320, "h": 160, "pixels": True}],
              "delivered at once: %s" % puts)
        s.send("clip-deliver off")
        s.send("clip-state")
        seen, _ = s.until("clip-state")
        puts = [e for e in seen if e.get("ev") == "put-frame"]
        check(len(puts) == 1 and puts[0]["channel"] == 3 and puts[0]["pixels"] is False, "channel 3 cleared: %s" % puts)

        # Saving.
        out = os.path.join(home, "saved.png")
        s.send("clip-save " + out)
        s.until("clip-saved")
        size = subprocess.run(["identify", "-format", "%wx%h", out], capture_output=True, text=True).stdout
        check(size == "320x160", "saved PNG size: %r" % size)

        # A dropped PNG goes onto the clipboard and is shown.
        s.send("clip-drop " + dropped)
        s.send("clip-wait 90 70")
        _, st = s.until("clip-state")
        check(st and (st["sw"], st["sh"]) == (90, 70), "dropped picture shown: %s" % st)
        # The harness serves the clipboard from its event loop.
        s.send("clip-wait 0 0 3000")
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                             timeout=10).stdout
        s.until("clip-state")
        check(png_pixels(png)[:2] == (90, 70), "clipboard holds the dropped picture: %s" % (png_pixels(png)[:2],))

        # Closing stores the frame; reopening uses it.
        s.send("clip hide")
        s.send("clip-state")
        _, closed = s.until("clip-state")
        check(closed and not closed["shown"] and closed["fw"] > 0, "frame stored: %s" % closed)
        s.send("clip show")
        s.send("clip hide")
        s.send("clip-state")
        _, again = s.until("clip-state")
        check(again and closed and [again[k] for k in ("x", "y", "fw", "fh")] ==
              [closed[k] for k in ("x", "y", "fw", "fh")], "reopened at the stored frame: %s %s" % (closed, again))
        s.close()
    finally:
        clip.close()
        shutil.rmtree(home, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
