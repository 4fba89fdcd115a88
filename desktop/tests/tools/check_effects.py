"""Mouse effects through screnvo-harness inside scripts/xsession.sh --wm (no
compositing manager: the overlay is cut to the ring's shape). A click draws
a ring in the kind's colour in an overlay that lets the click reach keylog
below and closes within two seconds; nothing is drawn while a dialog is
shown; the fourth and fifth buttons type their keys into keylog instead of
reaching it, the middle button is left alone, and a second program holding
a button leaves the mapping off until it ends; the emulated middle click
lands where the pointer is half a second after its start. Exits 77 without
an X display, xdotool or ImageMagick's import.

    check_effects.py HARNESS KEYLOG"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time

from check_hotkeys import Session
from check_macro import KeyLog
from harness_run import check, finish

TIMEOUT_S = 10
SUPER_L, BRACKETRIGHT, BACKSLASH = 133, 35, 51
# Rows of the colour table the kinds use by default: red, blue, green.
COLOURS = {1: ("left", (255, 0, 0)), 3: ("right", (0, 0, 255)), 2: ("middle", (0, 255, 0))}


class WideKeyLog(KeyLog):
    """keylog under the clicks at 500, 400 and 700, 300."""

    def __init__(self, keylog, env):
        super().__init__(keylog, env, "--geometry", "1000x700+0+0")

    def take(self, wait_s=0.5, until=None):
        """Every line that arrives within wait_s, as (time, fields); with
        `until`, first every line up to the moment until(lines) holds (a
        loaded machine may deliver them seconds late; at most TIMEOUT_S)."""
        got = []
        end = time.monotonic() + TIMEOUT_S
        while until is not None and not until(got):
            try:
                got.append(self.lines.get(timeout=max(0.0, end - time.monotonic())))
            except queue.Empty:
                break
        end = time.monotonic() + wait_s
        while True:
            try:
                got.append(self.lines.get(timeout=max(0.0, end - time.monotonic())))
            except queue.Empty:
                return got


def xdotool(env, *args):
    return subprocess.run(["xdotool"] + list(args), env=env, capture_output=True, text=True, timeout=TIMEOUT_S)


def pixels(env, x, y, w, h):
    """The screen's pixels in a rectangle as (r, g, b) tuples."""
    out = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "txt:-"], env=env,
                         capture_output=True, text=True, timeout=TIMEOUT_S).stdout
    found = []
    for line in out.splitlines():
        at = line.find("#")
        if line.startswith("#") or at < 0:
            continue
        # Two or four hex digits a channel, by the tool's build.
        hexa = line[at + 1:].split()[0]
        n = len(hexa) // 3
        found.append(tuple(int(hexa[i * n:i * n + 2], 16) for i in range(3)))
    return found


def near(c, want):
    return all(abs(a - b) < 60 for a, b in zip(c, want))


def state(s):
    s.send("effect-state")
    return s.until("effect-state")[1] or {}


def run(s, ms):
    s.send("effects-run %d" % ms)
    s.until("effects-ran")


def rings(s, log, env):
    s.send("set Effect_LSpeed 0")
    s.send("set Effect_RSpeed 0")
    s.send("set Effect_CSpeed 0")
    s.send("effects on")
    s.until("effects")
    for button, (name, colour) in COLOURS.items():
        log.take(0.2)
        xdotool(env, "mousemove", "500", "400", "click", str(button))
        run(s, 150)
        st = state(s)
        o = st.get("overlay") or {}
        check((o.get("x"), o.get("y"), o.get("w"), o.get("h")) == (300, 200, 400, 400),
              "%s: an overlay of 400 x 400 at 300, 200: %s" % (name, st))
        check(o.get("translucent") is False, "%s: no compositor, the overlay is shaped" % name)
        ids = xdotool(env, "search", "--pid", str(s.p.pid)).stdout.split()
        check(len(ids) > 0, "%s: xdotool finds the harness's windows" % name)
        shot = pixels(env, 460, 360, 80, 80)
        ring = [c for c in shot if near(c, colour)]
        check(len(ring) > 30, "%s: %d pixels of the ring's colour around 500, 400" % (name, len(ring)))
        clicks = button_lines(log.take(0.3, until=lambda got: len(button_lines(got, str(button))) >= 2), str(button))
        check([(f[1], f[3], f[4]) for f in clicks] == [("press", "500", "400"), ("release", "500", "400")],
              "%s: the click reached keylog under the overlay: %s" % (name, clicks))
        # The ring's steps come from a timer: a busy machine lets it run
        # late, so its end is awaited past the two seconds it takes.
        run(s, 1800)
        st = state(s)
        for _ in range(40):
            if st.get("overlay") is None and st.get("effectTimer") is False:
                break
            run(s, 200)
            st = state(s)
        check(st.get("overlay") is None and st.get("effectTimer") is False,
              "%s: the overlay goes once its steps have run: %s" % (name, st))

    s.send("effects-dialogs 1")
    s.until("effects-dialogs")
    xdotool(env, "mousemove", "500", "400", "click", "1")
    run(s, 150)
    check(state(s).get("overlay") is None, "no ring while a dialog is shown")
    s.send("effects-dialogs 0")
    s.until("effects-dialogs")
    s.send("effects off")
    s.until("effects")
    log.take(0.3)


def keys_of(lines):
    return [(f[1], int(f[2])) for _, f in lines if f[0] == "key"]


def button_lines(lines, button):
    """The fields of the lines of one mouse button."""
    return [f for _, f in lines if f[0] == "button" and f[2] == button]


def buttons(harness, s, log, env, home):
    # A second program holding the extra buttons first.
    helper_home = tempfile.mkdtemp(dir=home)
    helper = Session(harness, helper_home, env)
    helper.send("launch")
    helper.until("launched")
    helper.send("set Basic_UseMouseButton 1")
    helper.send("effects-apply")
    _, ev = helper.until("effects-applied")
    check(ev is not None and ev["buttons"] is True, "the helper holds the buttons: %s" % ev)

    s.send("set Basic_UseMouseButton 1")
    s.send("set Basic_Button4Flags 1048576")
    s.send("set Basic_Button4Keycode 30")
    s.send("effects-apply")
    _, ev = s.until("effects-applied")
    check(ev is not None and ev["buttons"] is False, "buttons held elsewhere: the mapping stays off: %s" % ev)
    helper.close()
    s.send("effects-apply")
    _, ev = s.until("effects-applied")
    check(ev is not None and ev["buttons"] is True, "after the helper ended the mapping is on: %s" % ev)

    cases = [("8", [("press", SUPER_L), ("press", BRACKETRIGHT), ("release", SUPER_L), ("press", SUPER_L),
                    ("release", BRACKETRIGHT), ("release", SUPER_L)]),
             ("9", [("press", SUPER_L), ("press", BACKSLASH), ("release", SUPER_L), ("press", SUPER_L),
                    ("release", BACKSLASH), ("release", SUPER_L)])]
    cases.append(("10", cases[1][1]))
    for button, want in cases:
        log.take(0.2)
        xdotool(env, "mousemove", "500", "400", "click", button)
        run(s, 300)
        lines = log.take(0.4, until=lambda got: len(keys_of(got)) >= len(want))
        check(keys_of(lines) == want, "button %s typed its key: %s" % (button, keys_of(lines)))
        stray = [f for _, f in lines if f[0] == "button"]
        check(not stray, "button %s did not reach keylog: %s" % (button, stray))
    xdotool(env, "click", "2")
    run(s, 200)
    lines = log.take(0.4, until=lambda got: len(button_lines(got, "2")) >= 2)
    check([f[1] for _, f in lines if f[0] == "button" and f[2] == "2"] == ["press", "release"] and
          not keys_of(lines), "the middle button stays a click")
    s.send("set Basic_UseMouseButton 0")
    s.send("effects-apply")
    _, ev = s.until("effects-applied")
    check(ev is not None and ev["buttons"] is False, "mapping off again")


def middle_click(s, log, env):
    log.take(0.2)
    xdotool(env, "mousemove", "100", "100")
    s.send("click-timer")
    _, ev = s.until("click-timer")
    start = time.monotonic()
    check(ev is not None and ev["started"] is True, "the middle click waits")
    xdotool(env, "mousemove", "700", "300")
    s.send("click-timer")
    _, ev = s.until("click-timer")
    check(ev is not None and ev["started"] is False, "a second start while waiting adds nothing")
    run(s, 900)
    lines = log.take(0.4, until=lambda got: len(button_lines(got, "2")) >= 2)
    lines = [(t, f) for t, f in lines if f[0] == "button"]
    check([(f[1], f[2], f[3], f[4]) for _, f in lines] == [("press", "2", "700", "300"), ("release", "2", "700", "300")],
          "one middle click at 700, 300: %s" % lines)
    if lines:
        after = lines[0][0] - start
        print("middle click %.3f s after its start" % after)
        check(0.4 <= after <= 0.9, "the click about 0.5 s after the start: %.3f s" % after)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    harness, keylog = sys.argv[1:]
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool") or not shutil.which("import"):
        print("SKIP: needs an X display, xdotool and import")
        return 77
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    with tempfile.TemporaryDirectory() as home:
        log = WideKeyLog(keylog, env)
        s = Session(harness, home, env)
        s.send("launch")
        s.until("launched")
        rings(s, log, env)
        buttons(harness, s, log, env, home)
        middle_click(s, log, env)
        s.close()
        log.close()
    finish()


if __name__ == "__main__":
    sys.exit(main())
