#!/usr/bin/env python3
"""ZEMCut's window presentations on an Xvfb display of 1024 x 768 with
openbox as window manager (label xvfb; exit 77 when either is missing).

The first launch shows the window at the default frame; simple display
stores the normal frame, hides the bar, keeps the window above others and
takes the simple frame; leaving restores the normal frame and the 450 x 64
minimum; quitting in full screen writes m_FullScreen 1 with both stored
frames unchanged and the next launch enters full screen; launch-and-quit
rounds keep the stored normal frame; in normal mode the bar is the bottom
64 pixels and the preview fills the rest.
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import settings_block as sb  # noqa: E402

HARNESS = sys.argv[1]
FRAMES = ("m_WindowX", "m_WindowY", "m_WindowCX", "m_WindowCY",
          "m_FullWindowX", "m_FullWindowY", "m_FullWindowCX", "m_FullWindowCY")


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def start_display():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-noreset"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


@contextlib.contextmanager
def desktop(home):
    """Xvfb with openbox; yields the environment of a program shown there."""
    xvfb, display = start_display()
    env = dict(os.environ, HOME=home, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("QT_QPA_PLATFORM", None)
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    try:
        yield env
    finally:
        wm.terminate()
        wm.wait()
        xvfb.terminate()
        xvfb.wait()


def main():
    for tool in ("Xvfb", "openbox"):
        if shutil.which(tool) is None:
            print(f"skip: {tool} missing")
            return 77
    home = tempfile.mkdtemp(prefix="zemcut-x-")
    stack = contextlib.ExitStack()
    env = stack.enter_context(desktop(home))

    def run(script):
        r = subprocess.run([HARNESS, "-c", script], env=env, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise SystemExit(f"{script!r}: exit {r.returncode}\n{r.stdout}\n{r.stderr}")
        return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]

    def geometries(events):
        return [e for e in events if e.get("ev") == "geometry"]

    path = os.path.join(home, ".ZEMCut_Config.dat")
    try:
        g = geometries(run("launch; wait 500; geometry; window simple; wait 300; geometry; "
                           "window normal; wait 300; geometry; quit"))
        first, simple, normal = g
        check(first["frame"] == [112, 84, 800, 600], f"first launch frame {first['frame']}")
        # The menu bar sits above the preview in the normal presentation only.
        content = first["preview"][3] + 64
        check(560 <= content <= 600 and first["bar"] == [0, content - 64, 800, 64] and
              first["preview"] == [0, 0, 800, content - 64], f"normal layout {first}")
        check(first["min"] == [450, 64] and first["level"] == 0 and first["barVisible"], f"normal state {first}")
        check(simple["frame"] == [352, 264, 320, 240], f"simple frame {simple['frame']}")
        check(not simple["barVisible"] and simple["level"] == 25, f"simple state {simple}")
        check(simple["preview"] == [0, 0, 320, 240], f"simple preview {simple['preview']}")
        check(normal["frame"] == [112, 84, 800, 600] and normal["min"] == [450, 64], f"back to normal {normal}")
        block = sb.read(path)
        stored = [sb.field(block, f) for f in FRAMES]
        check(stored == [112, 84, 800, 600, 352, 264, 320, 240], f"stored frames {stored}")

        # Quit in full screen: the flag, frames unchanged; the next launch is full screen.
        g = geometries(run("launch; wait 300; window full; wait 500; geometry; quit"))
        check(g[0]["fullscreen"] and g[0]["frame"][2:] == [1024, 768], f"full screen {g[0]}")
        block = sb.read(path)
        check(sb.field(block, "m_FullScreen") == 1, "m_FullScreen not written")
        check([sb.field(block, f) for f in FRAMES] == stored, "full screen changed a stored frame")
        g = geometries(run("launch; wait 500; geometry; window normal; wait 500; geometry; quit"))
        check(g[0]["fullscreen"], f"second launch not in full screen {g[0]}")
        check(g[1]["frame"] == [112, 84, 800, 600], f"after leaving full screen {g[1]}")

        for round_no in range(3):
            run("launch; wait 300; quit")
            block = sb.read(path)
            check([sb.field(block, f) for f in FRAMES] == stored, f"round {round_no} moved the frame")
            check(sb.field(block, "m_FullScreen") == 0, "full screen flag stuck")
    finally:
        stack.close()
        shutil.rmtree(home)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
