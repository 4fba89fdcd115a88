"""The magnifier on an X display with a window manager (run inside
scripts/xsession.sh --wm --size 1280x720): testcard's checkerboard of
10-pixel cells, the pointer on it (xdotool), and the magnifier's window
beside it. A screenshot of the view's middle row shows cells 15 pixels wide
at ratio 1.5 and 17 or 18 at 1.75; a clipboard copy decodes (xclip) to
trunc(view / ratio) pixels of the same cells; with delivery on, channel 2
gets pictures of that size and closing clears it; closing from full screen
and opening again returns to full screen; the window's close button leaves
the magnifier closed.

With --dummy (inside scripts/xsession.sh --server dummy --displays 2, two
displays side by side): the checkerboard on display 1 and the pointer on it
show display 1's cells; a pointer on the shared edge counts for display 0.

    check_mirror.py HARNESS TESTCARD [--dummy]"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from harness_run import Session, check, finish

def png_pixels(data):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return 0, 0, []
    pos, idat, w, h, kind = 8, b"", 0, 0, 0
    while pos < len(data):
        n, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if tag == b"IHDR":
            w, h, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or kind not in (2, 6) or interlace:
                return w, h, []
        elif tag == b"IDAT":
            idat += body
        pos += 12 + n
    bpp = 4 if kind == 6 else 3
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows


def runs(row):
    out, last, n = [], None, 0
    for px in row:
        light = sum(px) >= 3 * 128
        if last is not None and light != last:
            out.append(n)
            n = 0
        last, n = light, n + 1
    out.append(n)
    return out


def inner(rs):
    """The runs not cut by an edge."""
    return rs[1:-1]


def open_and_look(s):
    s.send("mirror open")
    s.send("mirror-wait 5")
    _, st = s.until("mirror-state")
    s.send("mirror-row")
    _, row = s.until("mirror-row")
    s.send("mirror close")
    return st, inner(row["runs"]) if row else []


def dummy(harness, testcard, env, home):
    """Two displays: the display under the pointer is the one magnified."""
    card = subprocess.Popen([testcard, "--checker", "10", "--size", "400x400", "--pos", "2000", "100"],
                            stdout=subprocess.PIPE, text=True)
    try:
        check(card.stdout.readline().startswith("ready"), "testcard ready")
        s = Session(harness, home, env)
        s.send("launch")
        s.until("launched")
        for key, value in (("Mirror_Pointer", 0), ("Mirror_Ratio", 5), ("Mirror_Position", 0)):
            s.send("set %s %d" % (key, value))
        subprocess.run(["xdotool", "mousemove", "2200", "300"], check=True)
        st, cells = open_and_look(s)
        check(st and st.get("display") == 1, "pointer on display 1: %s" % st)
        check(len(cells) > 10 and all(abs(c - 15) <= 1 for c in cells), "display 1's cells: %s" % cells)
        subprocess.run(["xdotool", "mousemove", "1920", "300"], check=True)
        st, _ = open_and_look(s)
        check(st and st.get("display") == 0, "the shared edge counts for display 0: %s" % st)
        s.close()
    finally:
        card.kill()
        card.wait()
    finish()


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    if not shutil.which("xdotool") or not shutil.which("xclip"):
        print("xdotool or xclip missing")
        sys.exit(77)
    home = tempfile.mkdtemp(prefix="mirror-")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    if "--dummy" in sys.argv[3:]:
        try:
            dummy(harness, testcard, env, home)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    card = subprocess.Popen([testcard, "--checker", "10", "--size", "400x400", "--pos", "100", "100"],
                            stdout=subprocess.PIPE, text=True)
    try:
        check(card.stdout.readline().startswith("ready"), "testcard ready")
        subprocess.run(["xdotool", "mousemove", "300", "300"], check=True)
        s = Session(harness, home, env)
        s.send("launch")
        s.until("launched")
        # The window right of the checkerboard (desktop frame: lower-left
        # corner, y upwards on the 720-pixel screen), clear of the pointer.
        for key, value in (("Mirror_Pointer", 0), ("Mirror_Ratio", 5), ("Mirror_Mode", 1),
                           ("Mirror_Position", 1), ("Basic_MirrorX", 800), ("Basic_MirrorY", 100),
                           ("Basic_MirrorW", 400), ("Basic_MirrorH", 300), ("Basic_DeliveryMirror", 0)):
            s.send("set %s %d" % (key, value))
        s.send("mirror open")
        s.send("mirror-wait 5")
        _, st = s.until("mirror-state")
        check(st and st["open"] and st["pictures"] >= 5, "pictures drawn: %s" % st)
        check(st and (st["x"], st["y"], st["w"], st["h"]) == (800, 100, 400, 300), "stored frame: %s" % st)
        s.send("mirror-row")
        _, row = s.until("mirror-row")
        cells = inner(row["runs"]) if row else []
        check(len(cells) > 10 and all(abs(c - 15) <= 1 for c in cells), "cells at 1.5: %s" % cells)
        # Free zone 0.5: the first picture puts the pointer (300, 300) on the
        # zone's lower-right edge.
        sw, sh = int(400 / 1.5), int(300 / 1.5)
        check(st and st["areaLeft"] == 300 - sw + int(sw * 0.25) and st["areaTop"] == 300 - sh + int(sh * 0.25),
              "area origin by the free zone: %s" % st)

        s.send("mirror ratio 6")
        s.send("mirror-wait 10")
        s.until("mirror-state")
        s.send("mirror-row")
        _, row = s.until("mirror-row")
        cells = inner(row["runs"]) if row else []
        check(len(cells) > 10 and all(c in (17, 18) for c in cells), "cells at 1.75: %s" % cells)

        s.send("mirror clip")
        s.send("mirror deliver on")
        s.send("mirror-wait 15")
        seen, _ = s.until("mirror-state")
        w, h = int(400 / 1.75), int(300 / 1.75)
        puts = [e for e in seen if e.get("ev") == "put-frame"]
        check(puts and all((e["channel"], e["w"], e["h"], e["pixels"]) == (2, w, h, True) for e in puts),
              "delivered pictures: %s" % puts[:3])
        # The harness answers the clipboard request from its event loop.
        s.send("mirror-wait 1000000 3000")
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                             timeout=10).stdout
        s.until("mirror-state")
        pw, ph, rows = png_pixels(png)
        check((pw, ph) == (w, h), "clipboard image %dx%d, want %dx%d" % (pw, ph, w, h))
        if rows:
            cells = inner(runs(rows[ph // 2]))
            check(len(cells) > 5 and all(c == 10 for c in cells), "clipboard cells: %s" % cells)

        # Closing from full screen keeps full screen for the next opening.
        s.send("mirror close")
        seen, _ = s.until("put-frame")
        check(seen[-1]["pixels"] is False and seen[-1]["channel"] == 2, "channel 2 cleared at closing")
        s.send("set Basic_MirrorF 1")
        s.send("mirror open")
        s.send("mirror-wait 2")
        _, st = s.until("mirror-state")
        check(st and st["fullscreen"], "opens in full screen: %s" % st)
        s.send("mirror close")
        s.send("mirror open")
        s.send("mirror-wait 2")
        _, st = s.until("mirror-state")
        check(st and st["fullscreen"] and st["basicF"] == 1, "full screen again after closing: %s" % st)
        s.send("mirror close")
        s.send("set Basic_MirrorF 0")

        # The window manager's close button.
        s.send("mirror open")
        s.send("mirror-wait 2")
        s.until("mirror-state")
        win = subprocess.run(["xdotool", "search", "--name", "^拡大鏡$"], capture_output=True, text=True).stdout.split()
        check(win, "magnifier window found")
        if win:
            # Openbox closes the active window on Alt+F4, as its close button does.
            subprocess.run(["xdotool", "windowactivate", "--sync", win[0], "key", "alt+F4"])
        time.sleep(0.5)
        s.send("mirror-wait 1000000 1500")
        _, st = s.until("mirror-state")
        check(st and not st["open"], "closed by the window's close button: %s" % st)
        s.close()
    finally:
        card.kill()
        card.wait()
        shutil.rmtree(home, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
