#!/usr/bin/env python3
"""Every frame of ZEM movies written by ZEMConv (codecs 0-7, with PCM and
with ZE-ADPCM sound; 300 frames of a moving 160 x 120 picture) decoded
through the player's file-layer reader ('frames') gives the same SHA-256 of
its colour bytes as the media library's reader ('frames-media'), and its PNG
of a frame compares equal (ImageMagick 'compare -metric AE' gives 0) with
ZEMConv's PNG still of that frame.

usage: check_frames.py PATH-TO-zemplayer-harness PATH-TO-zemconv
Exit 77 (skipped) without ffmpeg or ImageMagick.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HARNESS, ZEMCONV = sys.argv[1], sys.argv[2]
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
CODECS = ["ZEM2-YV12", "ZEM2-RGB", "ZEM2-DCT", "ZEM2-DCT+", "ZEM3-YV12", "ZEM3-RGB", "ZEM3-DCT", "ZEM3-DCT+"]
FPS = 30
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def frames(home, verb, movie, extra=""):
    proc = subprocess.run([HARNESS, "--home", home, "-c", "%s %s %s" % (verb, movie, extra)],
                          capture_output=True, text=True, timeout=120)
    events = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    errors = [e for e in events if e.get("event") == "error"]
    check(not errors, "%s %s: %s" % (verb, movie, errors))
    return [e["sha256"] for e in events if e.get("event") == "frame"]


def main():
    if not shutil.which("ffmpeg") or not shutil.which("compare"):
        print("ffmpeg or ImageMagick missing")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=%d" % FPS, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050",
                        "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", src],
                       check=True)
        for n, codec in enumerate(CODECS):
            for bits in ("16", "4"):
                movie = os.path.join(tmp, "%s_%s.zem" % (codec, bits))
                subprocess.run([ZEMCONV, "-y", "-i", src, "-vcodec", codec, "-as", bits, movie],
                               capture_output=True, timeout=120)
                check(os.path.exists(movie), "zemconv made no %s" % movie)
                if not os.path.exists(movie):
                    continue
                still = 37 + 29 * n  # a delta frame for most codecs
                mine = os.path.join(tmp, "mine.png")
                got = frames(tmp, "frames", movie, "%d %s" % (still, mine))
                want = frames(tmp, "frames-media", movie)
                check(len(got) == 300, "%s: %d frames" % (movie, len(got)))
                bad = [i for i, (a, b) in enumerate(zip(got, want)) if a != b]
                check(got == want, "%s: frames %s differ from the media reader's" % (movie, bad[:5]))
                theirs = os.path.join(tmp, "theirs.png")
                # A time inside the frame, away from both of its edges.
                subprocess.run([ZEMCONV, "-y", "-i", movie, "-ss", "%.4f" % ((still + 0.5) / FPS), theirs],
                               capture_output=True, timeout=60)
                cmp = subprocess.run(["compare", "-metric", "AE", mine, theirs, os.path.join(tmp, "diff.png")],
                                     capture_output=True, text=True, timeout=60)
                check(cmp.stderr.strip() == "0", "%s frame %d: compare -metric AE gives %r" % (movie, still,
                                                                                                 cmp.stderr.strip()))
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


sys.exit(main())
