#!/usr/bin/env python3
"""Display recordings that leave Screnvo's own windows out (run inside
scripts/xsession.sh --wm): a managed testcard paints its numbered stripes,
and a plain window of the harness's own process (`own-window`, as the
recording monitor would be) covers a band of them.

- With "leave Screnvo's windows out" on, every frame shows the testcard's
  stripes where the own window is: the number read on a row through the
  window equals the one read on a row above it, and the numbers go on.
- With the option off the own window's colour is in the picture there.
- The recording dialog shows the option's box.

With --no-composite (run inside xsession.sh --wm --without Composite): the
server really lacks Composite, the dialog hides the box, and a recording
whose stored settings still ask for the option runs as a plain one, the own
window in the picture.

usage: check_display_exclude.py SCRENVO-HARNESS TESTCARD [--no-composite]
Exit 77 (skipped) without an X display or the tools.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from check_window_rec import BITS, Rig, client_position, gray, pixel, probe, skip, start_card
from harness_run import check, finish

SCREEN_W = 1920
CARD_W, CARD_H = 1280, 720
# The own window's colour: far from both stripe greys.
COVER = (0x20, 0xC0, 0x40)


def rows_rgb(path, rows):
    """Every frame's given screen rows (even numbers), as a list per frame
    of one rgb24 row each; two rows are cut for each, since the chroma
    planes round a one-row crop away."""
    n = len(rows)
    parts = ["[0]split=%d%s" % (n, "".join("[s%d]" % i for i in range(n)))]
    parts += ["[s%d]crop=%d:2:0:%d[c%d]" % (i, SCREEN_W, y, i) for i, y in enumerate(rows)]
    parts.append("%svstack=inputs=%d" % ("".join("[c%d]" % i for i in range(n)), n) if n > 1 else "[c0]null")
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-filter_complex", ";".join(parts), "-vsync",
                          "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True,
                         timeout=120).stdout
    row = SCREEN_W * 3
    frame = 2 * n * row
    return [[raw[at + 2 * i * row:at + (2 * i + 1) * row] for i in range(n)]
            for at in range(0, len(raw) - frame + 1, frame)]


def number(row, card_x):
    """The testcard's number read along one row, or None where a sample is
    not one of its greys (something else is in the picture there)."""
    n = 0
    for bit in range(BITS):
        p = pixel(row, SCREEN_W, card_x + (2 * bit + 1) * CARD_W // (2 * BITS), 0)
        if not gray(p):
            return None
        n = (n << 1) | (1 if p[0] > 128 else 0)
    return n


def near(p, q, tolerance=48):
    return all(abs(a - b) <= tolerance for a, b in zip(p, q))


def even(v):
    return v & ~1


def record(harness, home, card_client, exclude):
    """One display recording with the own window over the testcard's middle
    band: (frames as rows, card x, own window's client rectangle) or None."""
    rig = Rig(harness, home, settings=("RecMode_DisplayNo 0", "RecMode_Cursor 0", "Basic_RecVideoMon 0",
                                       "RecMode_ExcludeMonitor %d" % exclude), platform="xcb")
    try:
        cx, cy = client_position(card_client)
        # Stripes 2 to 13 and the rows from 240 to 480 of the testcard.
        _, shown = rig.verb("own-window %d %d %d %d %02X%02X%02X" % ((cx + 160, cy + 240, 960, 240) + COVER),
                            "own-window")
        check(shown and shown["shown"], "the own window is shown: %s" % shown)
        if not shown or not shown["shown"]:
            return None
        ox, oy = client_position(shown["id"])
        _, started = rig.verb("rec-start", "rec-started")
        check(started and started["ok"], "exclusion %d: the display recording starts: %s" % (exclude, started))
        if not started or not started["ok"]:
            return None
        rig.verb("rec-run 2000 12", "rec-ran")
        _, stopped = rig.verb("rec-stop", "rec-stopped")
        path = stopped["path"] if stopped else ""
        info = probe(path)
        check(info is not None and info[:2] == (SCREEN_W, 1080), "exclusion %d: the movie: %s" % (exclude, info))
        if info is None:
            return None
        # Above the own window (testcard only), through its middle.
        frames = rows_rgb(path, [even(cy + 120), even(oy + 120)])
        # 60 on an idle machine; only enough to see the numbers go on is asked.
        check(len(frames) >= 10, "exclusion %d: %d frames" % (exclude, len(frames)))
        return frames, cx, (ox, oy, 960, 240)
    finally:
        rig.s.close()


def exclusion_box(harness, home):
    """Whether the recording dialog shows the exclusion box."""
    rig = Rig(harness, home)
    try:
        rig.verb("dialog DlgCapture", "dialog-open")
        seen, _ = rig.verb("dlg-dump", "dlg-dump")
        box = [e for e in seen if e.get("ev") == "dlg-control" and e.get("name") == "m_CheckExcludeMonitor"]
        return box[0]["visible"] if box else None
    finally:
        rig.s.close()


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    composite = "--no-composite" not in sys.argv[3:]
    if not os.environ.get("DISPLAY"):
        skip("needs xsession.sh --wm")
    for tool in ("ffmpeg", "ffprobe", "xdotool", "xdpyinfo"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    extensions = subprocess.run(["xdpyinfo", "-queryExtensions"], capture_output=True, text=True, timeout=30).stdout
    check(("Composite" in extensions) == composite,
          "the session %s Composite" % ("has" if composite else "lacks"))
    home = tempfile.mkdtemp(prefix="display_exclude.")
    card, client = start_card(testcard, "--title", "exclude-card", "--size", "%dx%d" % (CARD_W, CARD_H), "--pos",
                              "100", "100")
    try:
        check(client, "the testcard runs")
        if not client:
            return
        time.sleep(1)
        box = exclusion_box(harness, home)
        check(box == composite, "the dialog %s the exclusion box: %s" % ("shows" if composite else "hides", box))
        # Without Composite only the setting asks for the exclusion: the
        # recording runs as a plain one.
        for exclude in ((0, 1) if composite else (1,)):
            got = record(harness, home, client, exclude)
            if got is None:
                continue
            frames, cx, (ox, oy, ow, _) = got
            excluded = exclude and composite
            above = [number(f[0], cx) for f in frames]
            through = [number(f[1], cx) for f in frames]
            check(None not in above and above[-1] > above[0], "exclusion %d: the testcard's numbers go on: %s" %
                  (exclude, above[:3] + above[-3:]))
            middle = [pixel(f[1], SCREEN_W, ox + ow // 2, 0) for f in frames]
            if excluded:
                same = sum(1 for a, b in zip(above, through) if a is not None and a == b)
                check(same == len(frames), "exclusion on: the stripes where the own window is, in %d of %d frames "
                      "(%s against %s)" % (same, len(frames), through[:3], above[:3]))
            else:
                covered = sum(1 for p in middle if near(p, COVER))
                check(covered == len(frames) and all(n is None for n in through),
                      "exclusion %d: the own window is in the picture in %d of %d frames (%s)" %
                      (exclude, covered, len(frames), middle[:2]))
    finally:
        card.kill()
        card.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
    finish()
