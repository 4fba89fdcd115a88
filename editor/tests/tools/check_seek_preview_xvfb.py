#!/usr/bin/env python3
"""ZEMCut's seek preview as a real window on an Xvfb display with openbox
(label xvfb; exit 77 when Xvfb, openbox or xdotool is missing): opened by a
rest on the seek track, its lower edge 40 points above the main window's
lower edge and centred on the pointer; a click on the play button under it
goes through the preview to the bar (the bar posts command 1).
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_presentations import check, desktop  # noqa: E402

HARNESS = sys.argv[1]


def main():
    for tool in ("Xvfb", "openbox", "xdotool"):
        if shutil.which(tool) is None:
            print(f"skip: {tool} missing")
            return 77
    home = tempfile.mkdtemp(prefix="zemcut-preview-")
    try:
        with contextlib.ExitStack() as stack:
            env = stack.enter_context(desktop(home))
            r = subprocess.run([HARNESS, "-c", "launch; set m_SeekPreview 1; quit"], env=env, capture_output=True,
                               text=True, timeout=60)
            check(r.returncode == 0, f"settings run: exit {r.returncode}\n{r.stderr}")
            script = ("launch; wait 500; geometry; bar len 100; bar move 100 26; wait 1000; bar state; "
                      "wait 2000; bar state; quit")
            proc = subprocess.Popen([HARNESS, "-c", script], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            events = []
            clicked = False
            for line in proc.stdout:
                if not line.startswith("{"):
                    continue
                ev = json.loads(line)
                events.append(ev)
                if ev.get("ev") == "bar" and ev.get("what") == "state" and not clicked:
                    clicked = True
                    geo = next(e for e in events if e.get("ev") == "geometry")
                    # The bar ends at the window's bottom (a menu bar may sit above the preview).
                    x, y = geo["frame"][0] + geo["bar"][0], geo["frame"][1] + geo["frame"][3] - geo["bar"][3]
                    # The play button's top, under the preview's lower part.
                    subprocess.run(["xdotool", "mousemove", str(x + 40), str(y + 20), "click", "1"], env=env,
                                   check=True)
            check(proc.wait(timeout=60) == 0, "harness failed")
    finally:
        shutil.rmtree(home)
    geo = next(e for e in events if e.get("ev") == "geometry")
    fx, fy, fw, fh = geo["frame"]
    states = [e for e in events if e.get("ev") == "bar" and e.get("what") == "state"]
    preview = states[0]["preview"]
    check(preview == [fx + 100 - 80, fy + fh - 40 - 90, 160, 90], f"preview {preview}, window {geo['frame']}")
    pl, pt = preview[0], preview[1]
    check(pl <= fx + 40 < pl + 160 and pt <= fy + geo["bar"][1] + 20 < pt + 90, "the click point is not under it")
    cmds = [e["cmd"] for e in events if e.get("ev") == "cmd"]
    check(1 in cmds, f"the click did not reach the bar: {cmds}")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
