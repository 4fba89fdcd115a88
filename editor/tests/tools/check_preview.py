#!/usr/bin/env python3
"""Played frames reach the preview (offscreen).

A 64x48 clip whose pictures carry their frame numbers in 8-pixel stripes is
opened and played: the preview shows frame 0 before the play, then the
played frames in rising order, all through one buffer of the clip's size.
Skipped (77) without ffmpeg.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HARNESS = sys.argv[1]
NUMBERED = ("nullsrc=s=64x48:r=25,trim=end_frame=100,"
            "geq=lum='if(bitand(N\\,pow(2\\,floor(X/8)))\\,235\\,16)':cb=128:cr=128")


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def main():
    if not shutil.which("ffmpeg"):
        return 77
    root = tempfile.mkdtemp(prefix="zemcut-preview-")
    try:
        clip = os.path.join(root, "numbered.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", NUMBERED, "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", clip], check=True, timeout=60)
        script = f"launch; open {clip}; preview; play; preview-watch 2.5; stop; preview; quit"
        r = subprocess.run([HARNESS, "--home", root, "-c", script], capture_output=True, text=True, timeout=90)
        check(r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}")
        events = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
        previews = [e for e in events if e["ev"] == "preview"]
        watch = next(e for e in events if e["ev"] == "preview-watch")
        check(previews[0]["cx"] == 64 and previews[0]["cy"] == 48, f"idle frame size {previews[0]}")
        check(previews[0]["frame"] == 0, f"idle frame {previews[0]}")
        frames = watch["frames"]
        check(len(frames) >= 10, f"played frames seen {frames}")
        check(frames == sorted(frames), f"frames in order {frames}")
        check(frames[-1] >= 30, f"the play went on {frames}")
        check(watch["allocations"] == 1, f"one buffer {watch}")
        print("ok", len(frames), "frames seen")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
