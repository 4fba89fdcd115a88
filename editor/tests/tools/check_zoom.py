#!/usr/bin/env python3
"""Zoom areas in the preview's pixels (offscreen).

A 160x120 clip with a red top-left, a green top-right and a blue bottom half
is opened. A zoom item magnifying 2x around (25 %, 25 %) fills the preview
with red; the dialog's start rectangle shows the frame unzoomed with the
half-transparent yellow rectangle over the top-left quarter; taking the
rectangle down zooms again. The list written to a ".zezl" file has the
expected bytes and loads back. Skipped (77) without ffmpeg.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HARNESS = sys.argv[1]
QUADRANTS = ("nullsrc=s=160x120:r=25:d=4,format=rgb24,"
             "geq=r='if(lt(X\\,80)*lt(Y\\,60)\\,255\\,0)':g='if(gte(X\\,80)*lt(Y\\,60)\\,255\\,0)'"
             ":b='if(gte(Y\\,60)\\,255\\,0)'")
HEADER = "- ZE-ムービーカッター Zoom List Ver1.00 -\n".encode()


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def rgb(p):
    return (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF


def colour(p):
    """The quarter colour of a pixel 0x..RRGGBB, or "other"."""
    r, g, b = rgb(p)
    if r > 200 and g < 60 and b < 60:
        return "red"
    if g > 200 and r < 60 and b < 60:
        return "green"
    if b > 200 and r < 60 and g < 60:
        return "blue"
    if r > 200 and 80 < g < 180 and b < 60:
        return "red+yellow"
    return "other %02x%02x%02x" % (r, g, b)


def main():
    if not shutil.which("ffmpeg"):
        return 77
    root = tempfile.mkdtemp(prefix="zemcut-zoom-")
    try:
        clip = os.path.join(root, "quadrants.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", QUADRANTS, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", clip], check=True, timeout=60)
        zezl = os.path.join(root, "list.zezl")
        corners = "5 5 155 5 5 115 155 115"
        script = (f"launch; open {clip}; sync; zoom probe {corners}; "
                  "zoom add 0 100 0 0 2 25 25 2 25 25; sync; zoom probe " + corners + "; "
                  "zoom area 0 s; sync; zoom probe " + corners + " 100 30 70 50; "
                  "zoom area 0 off; sync; zoom probe " + corners + "; "
                  f"zoom save {zezl}; zoom clear; sync; zoom probe {corners}; zoom load {zezl}; zoom list; quit")
        r = subprocess.run([HARNESS, "--home", root, "-c", script], capture_output=True, text=True, timeout=90)
        check(r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}")
        events = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
        probes = [[colour(p) for p in e["pixels"]] for e in events if e.get("verb") == "probe"]
        check(len(probes) == 5, f"five probes {probes}")
        check(probes[0] == ["red", "green", "blue", "blue"], f"the clip as it is {probes[0]}")
        check(probes[1] == ["red"] * 4, f"zoomed into the red quarter {probes[1]}")
        check(probes[2] == ["red+yellow", "green", "blue", "blue", "green", "red+yellow"],
              f"unzoomed with the rectangle over the red quarter {probes[2]}")
        check(probes[3] == ["red"] * 4, f"zoomed again without the rectangle {probes[3]}")
        check(probes[4] == ["red", "green", "blue", "blue"], f"no zoom after clearing {probes[4]}")
        area = next(e for e in events if e.get("verb") == "area")
        check((area["x"], area["y"], area["cx"], area["cy"]) == (0, 0, 80, 60), f"rectangle {area}")
        check(any(e["ev"] == "cmd" and e["cmd"] == 200 for e in events), "command 200 posted")
        with open(zezl, "rb") as f:
            data = f.read()
        want = (HEADER + b"1\n" + "#ズーム領域1\n".encode() +
                b">0.000:100.000:0.000:0.000:2.000:25.000:25.000:2.000:25.000:25.000:\n")
        check(data == want, f"file bytes {data!r}")
        listed = [e for e in events if e.get("verb") == "list"][-1]
        check([i["name"] for i in listed["items"]] == ["ズーム領域1"], f"loaded back {listed}")
        print("ok")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
