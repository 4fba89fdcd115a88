#!/usr/bin/env python3
"""The recording monitor during a display recording on an X session with a
window manager (run inside scripts/xsession.sh --wm): testcard fills the
screen with numbered stripes, the monitor opens at its stored frame in the
bottom-left corner (clear of the middle row the stripes are read on), and
the controller records display 0.

The monitor shows the recorded frames (a grab of its view holds the stripes
of a recent, growing frame number, scaled) with the recording in its title;
its stored frame survives close and open; full screen sets
_NET_WM_STATE_FULLSCREEN and Basic_RecVideoF; closing in full screen keeps
the setting and the next start returns to full screen; after the recording
the title says it waits and the frame is freed.

usage: check_recmon_xvfb.py SCRENVO-HARNESS TESTCARD
Exit 77 (skipped) without an X display or xprop.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness_run import Session, check, finish

TITLE = re.compile(r"^画面収録モニター \(収録中: ディスプレイ0@\d+\.\d\dfps - 00:00:\d\d - \d+\.\d(kB|MB)\)$")
STORED = [0, 0, 480, 400]


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def state(session, verb):
    session.send(verb)
    seen, ev = session.until("monitor-state")
    check(ev is not None, f"{verb}: no state ({seen})")
    return ev or {}


def state_when(session, cond, limit_s=20):
    """States every half second until cond(state) holds (a loaded machine
    may encode slowly); the last one."""
    s = {}
    for _ in range(limit_s * 2):
        s = state(session, "monitor-state 500")
        if cond(s):
            break
    return s


def wm_fullscreen(window_id):
    out = subprocess.run(["xprop", "-id", str(window_id), "_NET_WM_STATE"], capture_output=True, text=True,
                         timeout=10).stdout
    return "_NET_WM_STATE_FULLSCREEN" in out


def double_density(harness, home):
    """With a device pixel ratio of 2 the bars are counted once: a 500 x 500
    point window (1000 x 1000 pixels) loses 219 points of height."""
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR="2")
    session = Session(harness, home, env, timeout_s=20)
    for verb in ("load", "set Basic_RecVideoX 0", "set Basic_RecVideoY 0", "set Basic_RecVideoW 500",
                 "set Basic_RecVideoH 500", "set Basic_RecVideoF 0", "save", "launch"):
        session.send(verb)
    session.until("launched")
    state(session, "monitor-open")
    session.send("rec-start")
    _, started = session.until("rec-started")
    check(started is not None and started["ok"], f"scale 2: the recording starts: {started}")
    s = state_when(session, lambda s: s.get("frames", 0) >= 1)
    check(s.get("retina") and s.get("dpr") == 2 and s.get("viewport") == [0, 219, 999, 562],
          f"scale 2: the viewport in pixels: {s}")
    before = s.get("window", [0, 0, 0, 0])
    state(session, "monitor-dblclick")
    fitted = state(session, "monitor-state 500")
    check(fitted.get("window") == before[:2] + [500, 281], f"scale 2: the double click: {before} {fitted}")
    session.send("rec-stop")
    session.until("rec-stopped")
    session.close()


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        skip("needs xsession.sh --wm")
    if not shutil.which("xprop"):
        skip("xprop is not installed")
    home = tempfile.mkdtemp(prefix="recmon_x.")
    card = subprocess.Popen([testcard, "--size", "1920x1080", "--rate", "30"], stdout=subprocess.PIPE, text=True)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    session = None
    try:
        check(card.stdout.readline().startswith("ready"), "testcard starts")
        session = Session(harness, home, env, timeout_s=20)
        x, y, w, h = STORED
        for verb in ("load", "set RecMode_DisplayNo 0", "set RecMode_AreaSet 0", "set RecMode_OutRes 0",
                     "set RecMode_FrameRate 30", "set RecMode_Audio 0", f"set RecMode_Path {home}/rec.mp4",
                     "set RecMode_AddDate 0", "set RecMode_ZEMOut 0", "set RecMode_TimeLimit 0",
                     f"set Basic_RecVideoX {x}", f"set Basic_RecVideoY {y}", f"set Basic_RecVideoW {w}",
                     f"set Basic_RecVideoH {h}", "set Basic_RecVideoF 0", "save"):
            session.send(verb)
        session.send("launch")
        _, launched = session.until("launched")
        check(launched is not None, "the controller launches")

        opened = state(session, "monitor-open")
        check(opened.get("visible") and opened.get("window", [0, 0, 0, 0])[2:] == [w, h],
              f"opens at its stored frame: {opened}")
        session.send("rec-start")
        _, started = session.until("rec-started")
        check(started is not None and started["ok"], f"the recording starts: {started}")
        first = state_when(session, lambda s: s.get("frames", 0) >= 3 and s.get("shown", -1) > 0)
        later = state_when(session, lambda s: s.get("shown", -1) > first.get("shown", -1))
        for s in (first, later):
            check(s.get("frames", 0) > 0 and s.get("frame") == [1920, 1080], f"the monitor gets the frames: {s}")
            check(TITLE.match(s.get("title", "")) is not None, f"the title while recording: {s.get('title')}")
        check(0 < first.get("shown", -1) < later.get("shown", -1) < 100000,
              f"the view shows the growing stripe numbers: {first} {later}")

        closed = state(session, "monitor-close")
        check(not closed.get("visible") and closed.get("mon") == 0 and closed.get("stored") == STORED,
              f"the stored frame survives closing: {closed}")
        again = state(session, "monitor-open")
        check(again.get("window", [0, 0, 0, 0])[2:] == [w, h] and again.get("stored") == STORED,
              f"and opening: {again}")

        # 1920 x 1080 in 480 x 400: viewport (0, 65, 480, 270); twice the
        # bars go, the top edge stays.
        before = again.get("window", [0, 0, 0, 0])
        fitted = state(session, "monitor-dblclick")
        fitted = state(session, "monitor-state 500")
        check(fitted.get("viewport") == [0, 65, 480, 270] or fitted.get("window") == before[:2] + [480, 270],
              f"viewport before the double click: {fitted}")
        check(fitted.get("window") == before[:2] + [480, 270], f"the double click fits the window: {fitted}")

        state(session, "monitor-click fullscreen")
        full = state(session, "monitor-state 800")
        check(full.get("fullScreen") and full.get("full") == 1, f"full screen sets Basic_RecVideoF: {full}")
        check(wm_fullscreen(full.get("windowId", 0)), "the window manager shows it full screen")
        closed = state(session, "monitor-close")
        check(closed.get("full") == 1 and closed.get("mon") == 0, f"closing in full screen keeps it: {closed}")
        state(session, "monitor-open")
        again = state(session, "monitor-state 800")
        check(again.get("fullScreen") and wm_fullscreen(again.get("windowId", 0)),
              f"the next start returns to full screen: {again}")
        state(session, "monitor-click fullscreen")
        normal = state(session, "monitor-state 800")
        check(not normal.get("fullScreen") and normal.get("full") == 0, f"leaving full screen clears it: {normal}")

        session.send("rec-stop")
        session.until("rec-stopped")
        idle = state(session, "monitor-state 300")
        check(idle.get("title") == "画面収録モニター (待機中)" and idle.get("frame") == [0, 0],
              f"after the recording: {idle}")
        session.close()
        session = None
        double_density(harness, home)
    finally:
        card.kill()
        card.wait()
        if session and session.p.poll() is None:
            session.p.kill()
        shutil.rmtree(home, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
