#!/usr/bin/env python3
"""Zoom areas in the main window's pixels on an Xvfb display (label xvfb;
exit 77 when Xvfb, openbox, ImageMagick or ffmpeg is missing).

The clip of check_zoom.py (red top-left, green top-right, blue bottom half)
is shown as it is, then with a zoom item magnifying 2x around (25 %, 25 %):
the whole picture is red. With the item's start rectangle shown the picture
is unzoomed again, the top-right quarter green and the top-left quarter red
under the half-transparent yellow rectangle. Points are taken well inside
each quarter of the picture as the preview fits it into its view.
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_control_bar import pixel  # noqa: E402
from check_presentations import check, desktop  # noqa: E402
from check_zoom import QUADRANTS, colour  # noqa: E402

HARNESS = sys.argv[1]


def main():
    for tool in ("Xvfb", "openbox", "convert", "ffmpeg"):
        if shutil.which(tool) is None:
            print(f"skip: {tool} missing")
            return 77
    home = tempfile.mkdtemp(prefix="zemcut-zoomx-")
    stack = contextlib.ExitStack()
    try:
        clip = os.path.join(home, "quadrants.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", QUADRANTS, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", clip], check=True, timeout=60)
        env = stack.enter_context(desktop(home))
        grabs = [os.path.join(home, f"zoom-{k}.png") for k in range(3)]
        script = (f"launch; open {clip}; wait 700; geometry; grab {grabs[0]}; "
                  f"zoom add 0 100 0 0 2 25 25 2 25 25; wait 500; grab {grabs[1]}; "
                  f"zoom area 0 s; sync; wait 500; grab {grabs[2]}; quit")
        r = subprocess.run([HARNESS, "-c", script], env=env, capture_output=True, text=True, timeout=90)
        check(r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}")
        events = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
        geo = next(e for e in events if e.get("ev") == "geometry")
        px, py, pw, ph = geo["preview"]
        s = min(pw / 160, ph / 120)
        ox, oy = px + (pw - 160 * s) / 2, py + (ph - 120 * s) / 2

        def at(u, v):
            return int(ox + u * 160 * s), int(oy + v * 120 * s)

        points = [at(0.2, 0.2), at(0.8, 0.2), at(0.2, 0.8), at(0.8, 0.8)]
        seen = [[colour(int(pixel(g, x, y), 16)) for x, y in points] for g in grabs]
        check(seen[0] == ["red", "green", "blue", "blue"], f"the clip as it is {seen[0]}")
        check(seen[1] == ["red"] * 4, f"zoomed into the red quarter {seen[1]}")
        check(seen[2] == ["red+yellow", "green", "blue", "blue"], f"unzoomed with the rectangle {seen[2]}")
    finally:
        stack.close()
        shutil.rmtree(home, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
