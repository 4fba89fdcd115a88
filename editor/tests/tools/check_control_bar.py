#!/usr/bin/env python3
"""ZEMCut's control bar in the real main window on an Xvfb display (label
xvfb; exit 77 when Xvfb, openbox or ImageMagick is missing).

An empty bar: 64 pixels at the bottom of the window, the dark status strip,
the gradient's top row (192, 192, 255) and the grey knob at the track start.
With a 180 s list, marks at 10 s and 20 s and the position at 15 s: the
played part of the track is green and the knob has left the start.
Pass an output folder as the second argument to keep the two grabs.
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
KEEP = sys.argv[2] if len(sys.argv) > 2 else None


def pixel(path, x, y):
    out = subprocess.run(["convert", f"{path}[1x1+{x}+{y}]", "-format", "%[hex:p{0,0}]", "info:"],
                         capture_output=True, text=True, check=True).stdout.strip()
    return out[:6].upper()


def size(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    w, h = out.stdout.split()
    return int(w), int(h)


def main():
    for tool in ("Xvfb", "openbox", "convert", "identify"):
        if shutil.which(tool) is None:
            print(f"skip: {tool} missing")
            return 77
    home = tempfile.mkdtemp(prefix="zemcut-bar-")
    out = KEEP or home
    stack = contextlib.ExitStack()
    empty = os.path.join(out, "zemcut-control-bar-empty.png")
    marked = os.path.join(out, "zemcut-control-bar-marks.png")
    try:
        env = stack.enter_context(desktop(home))
        script = (f"launch; wait 500; geometry; grab {empty}; bar len 180; bar mark 0 10; bar mark 1 20; "
                  f"bar pos 15; bar text 字幕 ノイズ除去; wait 300; grab {marked}; quit")
        r = subprocess.run([HARNESS, "-c", script], env=env, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}")
        events = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
        geo = [e for e in events if e.get("ev") == "geometry"][0]
        check(geo["bar"][3] == 64 and geo["barVisible"], f"bar geometry {geo}")
        w, h = size(empty)
        top = h - 64
        check(pixel(empty, 2, top + 2) == "404040", f"status strip {pixel(empty, 2, top + 2)}")
        check(pixel(empty, 2, top + 16) == "C0C0FF", f"gradient top {pixel(empty, 2, top + 16)}")
        check(pixel(empty, 71, top + 25) == "E0E0E0", f"empty knob {pixel(empty, 71, top + 25)}")
        check(pixel(marked, 100, top + 25) == "00C000", f"played part {pixel(marked, 100, top + 25)}")
        check(pixel(marked, 71, top + 25) != "E0E0E0", "knob still at the start")
    finally:
        stack.close()
        shutil.rmtree(home)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
