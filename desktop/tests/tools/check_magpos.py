"""The magnifier's "ウインドウ設定" on an X display with a window manager (run
inside scripts/xsession.sh --wm --size 1280x720): the position dialog
stores the magnifier's frame into one saved position, moves the real
window to another and back (xdotool getwindowgeometry), and while it is
open the pointer over the magnifier does not swap picture and title; once
it is closed it does again.

    check_magpos.py HARNESS"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness_run import Session, check, finish

SCREEN_H = 720
# Stored frames: lower-left corner, y upwards.
START = (100, 100, 400, 300)
OTHER = (760, 60, 480, 360)


def window(name):
    ids = subprocess.run(["xdotool", "search", "--name", name], capture_output=True, text=True).stdout.split()
    return ids[0] if ids else None


def geometry(win):
    """X, Y, width and height of the window as the X server has it."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", win], capture_output=True, text=True).stdout
    v = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return tuple(int(v.get(k, -1)) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def top_left(frame):
    """The frame's top-left corner on the X screen."""
    x, y, _, h = frame
    return x, SCREEN_H - y - h


def settle(s, ms=600):
    """Runs the harness's event loop for `ms` and returns the magnifier's state."""
    s.send("mirror-wait 1000000 %d" % ms)
    _, st = s.until("mirror-state")
    return st


def inside(point, rect):
    x, y = point
    return rect[0] <= x < rect[0] + rect[2] and rect[1] <= y < rect[1] + rect[3]


def free_point(mag, dlg):
    """A point well inside the magnifier that the dialog does not cover."""
    x, y, w, h = mag
    for fx, fy in ((0.15, 0.15), (0.85, 0.15), (0.15, 0.85), (0.85, 0.85), (0.5, 0.5)):
        p = (x + int(w * fx), y + int(h * fy))
        if not dlg or not inside(p, dlg):
            return p
    return None


def choose(s, index, button):
    """Picks a position in the dialog's pop-up, presses a button, and returns
    the magnifier's state once the window has settled."""
    s.send("dlg-set outletPopup #%d" % index)
    s.until("dlg-set")
    s.send("dlg-press " + button)
    s.until("dlg-press")
    return settle(s)


def control(s, name):
    s.send("dlg-dump")
    seen, _ = s.until("dlg-dump")
    return next((e for e in seen if e.get("ev") == "dlg-control" and e.get("name") == name), None)


def main():
    harness = sys.argv[1]
    if not shutil.which("xdotool"):
        print("xdotool missing")
        sys.exit(77)
    home = tempfile.mkdtemp(prefix="magpos-")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    try:
        subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)
        s = Session(harness, home, env)
        s.send("launch")
        s.until("launched")
        settings = [("Mirror_Pointer", 0), ("Mirror_Position", 1), ("Mirror_CurPos", 0), ("Basic_DeliveryMirror", 0),
                    ("Basic_MirrorX", START[0]), ("Basic_MirrorY", START[1]), ("Basic_MirrorW", START[2]),
                    ("Basic_MirrorH", START[3])]
        for key, value in zip(("Mirror_X3", "Mirror_Y3", "Mirror_W3", "Mirror_H3", "Mirror_V3"), OTHER + (1,)):
            settings.append((key, value))
        for key, value in settings:
            s.send("set %s %d" % (key, value))
            _, ev = s.until("set")
            check(ev is not None, "set %s" % key)
        s.send("mirror open")
        st = settle(s)
        check(st and (st["x"], st["y"], st["w"], st["h"]) == START, "opened at the stored frame: %s" % st)
        mag = window("^拡大鏡$")
        check(mag, "magnifier window found")
        if not mag or not st:
            s.close()
            return
        g0 = geometry(mag)
        check(g0[2:] == START[2:], "window size on the X server: %s" % (g0,))

        s.send("mirror winpos")
        popup = control(s, "outletPopup")
        check(popup and popup.get("dialog") == "DlgMagPos" and popup.get("state") == 0,
              "the dialog opens on Mirror_CurPos: %s" % popup)

        # Store the magnifier's frame into position 3 (index 2).
        choose(s, 2, "PosSave")
        s.send("dump-settings Mirror_")
        s.send("mirror-state")
        seen, _ = s.until("mirror-state")
        saved = {e["key"]: e["value"] for e in seen if e.get("ev") == "setting"}
        got = tuple(int(float(saved.get("Mirror_%s2" % k, -1))) for k in "XYWH")
        check(got == START, "position 3 holds the magnifier's frame: %s" % (got,))

        # Another position: the real window moves there.
        st = choose(s, 3, "PosMove")
        check(st and (st["x"], st["y"], st["w"], st["h"]) == OTHER, "frame of position 4: %s" % st)
        g1 = geometry(mag)
        want = tuple(a - b for a, b in zip(top_left(OTHER), top_left(START)))
        check(g1[2:] == OTHER[2:] and (g1[0] - g0[0], g1[1] - g0[1]) == want,
              "window moved on the X server: %s from %s, want a move of %s" % (g1, g0, want))

        # The pointer over the magnifier while the dialog is open.
        dlg = window("^ウインドウ設定$")
        p = free_point(g1, geometry(dlg) if dlg else None)
        check(p, "a point of the magnifier clear of the dialog")
        if p:
            subprocess.run(["xdotool", "mousemove", str(p[0]), str(p[1])], check=True)
            st = settle(s)
            check(st and st["dialog"] and not st["title"], "picture kept under the pointer: %s" % st)

        # Back to the stored position, then OK.
        st = choose(s, 2, "PosMove")
        check(st and (st["x"], st["y"], st["w"], st["h"]) == START, "moved back: %s" % st)
        g2 = geometry(mag)
        check(g2 == g0, "window back where it was on the X server: %s, was %s" % (g2, g0))
        s.send("dlg-press OK")
        s.until("dlg-press")
        st = settle(s)
        check(st and not st["dialog"], "dialog closed: %s" % st)

        # With the dialog closed the pointer swaps picture and title again.
        subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)
        settle(s, 300)
        p = free_point(g2, None)
        subprocess.run(["xdotool", "mousemove", str(p[0]), str(p[1])], check=True)
        st = settle(s)
        check(st and st["title"], "title under the pointer once the dialog is closed: %s" % st)
        subprocess.run(["xdotool", "mousemove", "5", "5"], check=True)
        time.sleep(0.2)
        s.send("mirror close")
        s.close()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
