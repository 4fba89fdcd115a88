#!/usr/bin/env python3
"""screnvo-harness's display verbs on a real X server with several RandR
outputs (Xorg's dummy driver), compared with what xrandr reports: the
catalog and table, a mode switch, a display switched off (and switched off
again when it comes back from outside), switched on at its old place, sleep
and wake, the quit sequence switching displays back on, a resolution item
of the status menu, and the harness's screenshot of the main display.

Run inside `scripts/xsession.sh --server dummy --displays 2`; exits 77 when
DISPLAY is not such a session.

usage: check_dummy_displays.py SCRENVO-HARNESS
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

from harness_run import LIMIT_S, check, finish, run_harness

HARNESS = sys.argv[1]
SKIP = 77


def xrandr(*args):
    return subprocess.run(["xrandr", *args], capture_output=True, text=True, timeout=LIMIT_S, check=True).stdout


def outputs():
    """The connected outputs as xrandr --verbose lists them, in its order:
    name, primary, geometry (or None when off) and the mode list with each
    mode's size, refresh as xrandr prints it, interlace and current mark."""
    result = []
    current = None
    mode = None
    for line in xrandr("--verbose").splitlines():
        m = re.match(r"^(\S+) (connected|disconnected)( primary)?( (\d+)x(\d+)\+(\d+)\+(\d+))?", line)
        if m:
            current = None
            if m.group(2) == "connected":
                geometry = tuple(int(m.group(i)) for i in range(5, 9)) if m.group(4) else None
                current = {"name": m.group(1), "primary": bool(m.group(3)), "geometry": geometry, "modes": []}
                result.append(current)
            continue
        if current is None:
            continue
        m = re.match(r"^  (\d+)x(\d+)(i?) \(0x[0-9a-f]+\) .*", line)
        if m:
            mode = {"w": int(m.group(1)), "h": int(m.group(2)), "interlaced": "Interlace" in line,
                    "current": "*current" in line, "hz": None}
            current["modes"].append(mode)
            continue
        m = re.match(r"^\s+v:.* clock\s+([0-9.]+)Hz", line)
        if m and mode is not None:
            mode["hz"] = round(float(m.group(1)))
    return result


def active():
    return [o for o in outputs() if o["geometry"] is not None]


def expected_catalog(o):
    """The output's modes as the catalog lists them: equal ones once, then
    largest first by width, height, refresh, progressive before interlaced."""
    seen = []
    for m in o["modes"]:
        key = (m["w"], m["h"], m["hz"], m["interlaced"])
        if key not in seen:
            seen.append(key)
    return sorted(seen, key=lambda k: -(k[0] * 2**32 + k[1] * 65536 + k[2] * 255 + (0 if k[3] else 1)))


def catalog_modes(display):
    return [(m["w"], m["h"], m["hz"], bool(m["interlaced"])) for m in display["modes"]]


def tables(events):
    return [e for e in events if e.get("ev") == "displays"]


def monitors():
    first = xrandr("--listmonitors").splitlines()[0]
    return int(first.split(":")[1])


def run_interleaved(home, script, between):
    """Runs the harness on `script`; each time it prints an event named
    "displays", the next function of `between` runs (changes made from
    outside while the harness goes on)."""
    env = dict(os.environ, SCRENVO_SCREEN="")
    p = subprocess.Popen([HARNESS, "--home", home, "-c", script], stdout=subprocess.PIPE, text=True, env=env)
    timer = threading.Timer(LIMIT_S, p.kill)
    timer.start()
    events = []
    pending = list(between)
    for line in p.stdout:
        if not line.startswith("{"):
            continue
        e = json.loads(line)
        events.append(e)
        if e.get("ev") == "displays" and pending:
            pending.pop(0)()
    rc = p.wait()
    timer.cancel()
    return rc, events


def main():
    try:
        names = [o["name"] for o in outputs()]
    except (OSError, subprocess.CalledProcessError):
        print("skipped: no X display with RandR")
        return SKIP
    if not any(n.startswith("DUMMY") for n in names) or len(active()) < 2:
        print("skipped: not a dummy session with two displays: %s" % names)
        return SKIP

    # An output given a mode and switched off from outside before the
    # program starts: the dummy driver still reports it connected.
    xrandr("--addmode", "DUMMY2", "1024x768")
    xrandr("--output", "DUMMY2", "--mode", "1024x768", "--right-of", "DUMMY1")
    xrandr("--output", "DUMMY2", "--off")
    before = active()
    env = {"SCRENVO_SCREEN": ""}
    home = tempfile.mkdtemp(prefix="screnvo-dummy-")

    # The catalog and table against xrandr.
    rc, ev, err = run_harness(HARNESS, home, "displays", env)
    t = tables(ev)
    check(rc == 0 and len(t) == 1, "displays run (exit %d: %s)" % (rc, err))
    if not t:
        return finish()
    catalog = t[0]["catalog"]
    check([d["name"] for d in catalog] == [o["name"] for o in before], "names %s" % [d["name"] for d in catalog])
    check(t[0]["tableNum"] == len(before), "one table entry per active output")
    main_x, main_y = before[0]["geometry"][2:]
    for n, o in enumerate(before[: len(catalog)]):
        d = catalog[n]
        check(catalog_modes(d) == expected_catalog(o), "%s: mode list %s" % (o["name"], catalog_modes(d)[:6]))
        current = [i for i, m in enumerate(o["modes"]) if m["current"]]
        check(current and d["curmode"] == current[0], "%s: current mode %s" % (o["name"], d["curmode"]))
        w, h, x, y = o["geometry"]
        e = t[0]["table"][n + 1]
        # Table rows count upwards from the main display's bottom edge.
        main_h = before[0]["geometry"][1]
        check((e["x"], e["y"], e["w"], e["h"]) == (x - main_x, main_h - (y - main_y) - h, w, h),
              "%s: table %s" % (o["name"], e))
    check(t[0]["table"][0]["w"] == before[0]["geometry"][0], "entry 0 is the main display")

    # A mode switch shows in xrandr; the catalog follows after the change.
    sorted_modes = catalog_modes(catalog[0])
    target = [i for i, m in enumerate(sorted_modes) if m[:2] == (1280, 720)]
    check(bool(target), "DUMMY0 offers 1280 x 720")
    wanted_no = [i for i, m in enumerate(before[0]["modes"]) if (m["w"], m["h"]) == (1280, 720)][0]
    rc, ev, err = run_harness(HARNESS, home, "set-mode 0 %d; wait-screen 5000; displays" % target[0], env)
    t = tables(ev)
    check(rc == 0 and len(t) == 1, "set-mode run (exit %d: %s)" % (rc, err))
    check(active()[0]["geometry"][:2] == (1280, 720), "xrandr shows 1280 x 720 on DUMMY0")
    if t:
        check(t[0]["catalog"][0]["curmode"] == wanted_no, "curmode follows: %s" % t[0]["catalog"][0]["curmode"])
        check(t[0]["table"][2]["x"] == 1920, "DUMMY1 kept its place (xrandr keeps positions)")
    place = active()[1]["geometry"]

    # Switched off; back from outside it is switched off again at the screen
    # change; switched on by the program at its old place and mode.
    # The harness goes on while the checks between run: the pause after the
    # second table leaves them time to look before "enable 0".
    script = ("disable 1; wait-screen 2000; displays; wait-screen 10000; wait-screen 2000; displays; sleep 3000; "
              "enable 0; wait-screen 2000; displays")
    seen = {}

    def first_look():
        seen["monitors"] = monitors()
        # At its old place: the dummy driver's --auto switches off an output
        # whose cached state says disconnected.
        # (check=True: a refused request fails the test.) No count here: the
        # program may already have switched it off again.
        xrandr("--output", "DUMMY1", "--mode", "1280x720", "--pos", "%dx%d" % place[2:])

    def second_look():
        seen["again"] = monitors()

    def third_look():
        seen["on"] = [o["geometry"] for o in active()]

    rc, ev = run_interleaved(home, script, [first_look, second_look, third_look])
    t = tables(ev)
    check(rc == 0 and len(t) == 3, "disable run (exit %d)" % rc)
    check(seen.get("monitors") == 1, "xrandr lists one monitor after disable 1: %s" % seen)
    check(seen.get("again") == 1, "switched off again at the screen change: %s" % seen)
    if len(t) == 3:
        check(t[0]["tableNum"] == 1 and [d["name"] for d in t[0]["disabled"]] == ["DUMMY1"], "listed: %s" % t[0])
        check(t[1]["tableNum"] == 1 and len(t[1]["disabled"]) == 1, "still listed after it came back")
        check(t[2]["tableNum"] == 2 and t[2]["disabled"] == [], "enable 0 empties the list")
    check(seen.get("on") and seen["on"][1] == place, "back at its place and mode: %s, was %s" % (seen.get("on"), place))

    # Sleep and wake switch on what the program switched off, never the
    # output switched off from outside before the launch.
    rc, ev, err = run_harness(HARNESS, home, "disable 1; sleep-note; displays; disable 1; wake-note; displays", env)
    t = tables(ev)
    check(rc == 0 and len(t) == 2, "sleep and wake run (exit %d: %s)" % (rc, err))
    for name, table in zip(("sleep", "wake"), t):
        check(table["tableNum"] == 2 and table["disabled"] == [], "%s: both displays on, list empty" % name)
    check([o["name"] for o in active()] == ["DUMMY0", "DUMMY1"], "DUMMY2 stays off: %s" % active())

    # The quit sequence switches the display back on.
    rc, ev, err = run_harness(HARNESS, home, "launch; disable 1; terminate", env)
    check(rc == 0, "launch and quit (exit %d: %s)" % (rc, err))
    check(monitors() == 2, "quit switched DUMMY1 on again")

    # A resolution item of the status menu switches the mode: tag = display
    # x 10000 + mode number.
    other_no = [i for i, m in enumerate(before[0]["modes"]) if (m["w"], m["h"]) == (1024, 768)][0]
    rc, ev, err = run_harness(HARNESS, home, "launch; menu %d; terminate" % other_no, env)
    chosen = [e for e in ev if e.get("ev") == "menu"]
    check(rc == 0 and chosen and chosen[0]["chosen"], "resolution item chosen (exit %d: %s)" % (rc, err))
    check(active()[0]["geometry"][:2] == (1024, 768), "xrandr shows 1024 x 768 on DUMMY0")

    # The harness's screenshot on the X server: the main display's size.
    shot = os.path.join(home, "shot.png")
    rc, ev, err = run_harness(HARNESS, home, "launch; grab %s; terminate" % shot, dict(env, QT_QPA_PLATFORM="xcb"))
    grabbed = [e for e in ev if e.get("ev") == "grab"]
    check(rc == 0 and grabbed and grabbed[0]["ok"], "grab (exit %d: %s)" % (rc, err))
    if os.path.exists(shot):
        with open(shot, "rb") as f:
            head = f.read(24)
        size = (int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big"))
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and size == (1024, 768), "a PNG of the main display: %s" % (size,))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
