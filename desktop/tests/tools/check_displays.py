#!/usr/bin/env python3
"""screnvo-harness's display verbs: synthetic displays (pointer, switching
off and on, a display coming back, a layout of wireless displays only,
sleep and wake), no display server at all, and Xvfb's single RandR output
when Xvfb is installed.

usage: check_displays.py SCRENVO-HARNESS
"""
import os
import shutil
import subprocess
import sys
import tempfile

from harness_run import LIMIT_S, check, failures, finish, run_harness

HARNESS = sys.argv[1]


def run(home, script, env_extra):
    rc, events, _ = run_harness(HARNESS, home, script, env_extra)
    return rc, events


def tables(events):
    return [e for e in events if e.get("ev") == "displays"]


AIRPLAY = "\uff08AirPlay\uff09"
LAYOUT = """
output 1 MAIN primary=1 w=1920 h=1080
 mode 1920 1080
 mode 1920 1080 i=1
 mode 1920 1200
 mode 1280 800 density=2.0
output 2 SIDE x=1920 w=1280 h=720
 mode 1280 720
output 3 %s x=3200 w=1280 h=720
 mode 1280 720
output 4 WAS_OFF active=0
 mode 1024 768
""" % AIRPLAY

with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, "home")
    layout = os.path.join(tmp, "layout.txt")
    with open(layout, "w", encoding="utf-8") as f:
        f.write(LAYOUT)
    synthetic = {"SCRENVO_SCREEN": "synthetic:" + layout}

    rc, ev = run(home, "displays; pointer 1930 100; pointer 9999 9999; disable 1; wait-screen 5000; displays; "
                 "screen-change; displays; enable 0; wait-screen 5000; displays", synthetic)
    check(rc == 0, "synthetic run exit %d" % rc)
    t = tables(ev)
    check(len(t) == 4, "four tables")
    if len(t) == 4:
        modes = [(m["w"], m["h"], m["interlaced"], m["density"]) for m in t[0]["catalog"][0]["modes"]]
        check(modes == [(1920, 1200, 0, 1), (1920, 1080, 0, 1), (1920, 1080, 1, 1), (1280, 800, 0, 2)],
              "sorted modes %s" % modes)
        check(t[0]["tableNum"] == 3 and t[0]["catalog"][2]["name"] == AIRPLAY, "three displays, wireless named")
        check(t[1]["tableNum"] == 2 and [d["id"] for d in t[1]["disabled"]] == [2], "SIDE listed and off")
        check(t[2]["tableNum"] == 2, "still off after a screen change")
        check(t[3]["tableNum"] == 3 and t[3]["disabled"] == [], "back on")
        check(t[3]["table"][2]["x"] == 1920, "back at its place")
    pointer = [e["display"] for e in ev if e.get("ev") == "pointer"]
    check(pointer == [1, 0], "pointer displays %s" % pointer)

    # Everything but the wireless display off: the next change switches all on.
    rc, ev = run(home, "disable 0; disable 1; screen-change; wait-screen 5000; displays", synthetic)
    t = tables(ev)
    check(rc == 0 and len(t) == 1, "wireless run")
    if len(t) == 1:
        check(t[0]["tableNum"] == 3 and t[0]["disabled"] == [], "all on again, list empty")

    # Sleep and wake switch on what the program switched off, not the
    # output that was off before; the wake retry of the sound-input monitor
    # runs once and turns the monitor off.
    rc, ev = run(home, "set Basic_RecMon 1; disable 1; sleep-note; displays; disable 1; wake-note; displays; "
                 "wait-timer 10000; expect Basic_RecMon 0", synthetic)
    t = tables(ev)
    check(rc == 0 and len(t) == 2, "sleep and wake run (exit %d)" % rc)
    if len(t) == 2:
        check(t[0]["tableNum"] == 3 and t[0]["disabled"] == [], "on after sleep")
        check(t[1]["tableNum"] == 3 and t[1]["disabled"] == [], "on after wake")
    check([e.get("retry") for e in ev if e.get("ev") == "wake-note"] == [True], "retry pending after wake")
    check([e.get("RecMon") for e in ev if e.get("ev") == "timer"] == [0], "retry ran once")

    # No display server: empty tables, and the queries answer 0.
    rc, ev = run(home, "displays", {"SCRENVO_SCREEN": "", "DISPLAY": ":987654"})
    t = tables(ev)
    check(rc == 0 and len(t) == 1 and t[0]["catalog"] == [] and t[0]["tableNum"] == 0 and t[0]["current"] == 0,
          "no display server")

    # A broken description: a clear error, no displays.
    bad = os.path.join(tmp, "bad.txt")
    with open(bad, "w") as f:
        f.write("output x\n")
    rc, ev = run(home, "displays", {"SCRENVO_SCREEN": "synthetic:" + bad})
    t = tables(ev)
    check(rc == 0 and len(t) == 1 and t[0]["tableNum"] == 0, "broken description")

    if shutil.which("Xvfb"):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                 "-noreset"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        try:
            with os.fdopen(r) as f:
                number = f.readline().strip()
            check(number != "", "Xvfb started")
            rc, ev = run(home, "displays; set-mode 0 0; disable 0; displays",
                         {"SCRENVO_SCREEN": "", "DISPLAY": ":" + number})
            t = tables(ev)
            check(rc == 0 and len(t) == 2, "Xvfb run (exit %d)" % rc)
            if len(t) == 2:
                c = t[0]["catalog"]
                check(len(c) == 1 and c[0]["modes"][0]["hz"] == 0 and len(c[0]["modes"]) == 1,
                      "one display with one mode without refresh: %s" % c)
                check(t[0]["table"][1]["w"] == 1280 and t[0]["table"][1]["h"] == 1024, "Xvfb size")
                check(t[1]["tableNum"] == 1 and t[1]["disabled"] == [], "the last display stays on")
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=LIMIT_S)
    else:
        print("Xvfb not installed: its part skipped")

finish()
