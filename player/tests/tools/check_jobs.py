#!/usr/bin/env python3
"""The background job verbs of zemplayer-harness on a small movie made by
ffmpeg: a 10 fps clip converted to 30 fps ZEM-DCT+ and read back by ZEMConv,
an MP4 job checked with ffprobe, a range of the ZEM file, a source held
back for 5 s, and failures that leave no file.

usage: check_jobs.py PATH-TO-zemplayer-harness PATH-TO-zemconv
Exit 77 (skipped) without ffmpeg and ffprobe.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from harness_run import check, failures, run_harness

HARNESS, ZEMCONV = sys.argv[1], sys.argv[2]
if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
    sys.exit(77)


def job(home, line):
    events = run_harness(HARNESS, home, line + "; quit", timeout=120)[0]
    results = [e for e in events if e.get("event") == "job-result"]
    check(len(results) == 1, "one result for %r: %r" % (line, events))
    progress = [e["progress"] for e in events if e.get("event") == "job-progress"]
    check(progress == sorted(progress), "progress never goes back: %r" % progress)
    return results[0] if results else {}


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate,channels",
                          "-of", "compact", path], capture_output=True, text=True).stdout
    return out


with tempfile.TemporaryDirectory() as home:
    src = os.path.join(home, "src.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                    "sine=f=440:r=44100", "-t", "2", "-pix_fmt", "yuv420p", "-shortest", src], check=True)
    zem = os.path.join(home, "out.zem")
    r = job(home, "job dct %s %s 7 30 50 0 30" % (src, zem))
    check(r.get("result") == 0 and r.get("progress") == -1, "dct job %r" % r)
    info = subprocess.run([ZEMCONV, "-i", zem], capture_output=True, text=True).stdout
    check("ZEM3-DCT+" in info and "30.00FPS" in info, "zemconv -i: %s" % info)

    mp4 = os.path.join(home, "out.mp4")
    r = job(home, "job mp4 %s %s 60 101 25" % (src, mp4))
    check(r.get("result") == 0, "mp4 job %r" % r)
    p = probe(mp4)
    check("codec_name=h264|width=134|height=100" in p, "mp4 video: %s" % p)
    check("codec_name=aac|sample_rate=48000|channels=2" in p, "mp4 audio: %s" % p)

    part = os.path.join(home, "part.zem")
    r = job(home, "job range %s %s 0.5 1.5" % (zem, part))
    check(r.get("result") == 0, "range job %r" % r)
    plain = os.path.join(home, "plain.zem")
    r = job(home, "job dct %s %s 7 30 50 0 30" % (zem, plain))
    held = os.path.join(home, "held.zem")
    r = job(home, "job dct %s %s 7 30 50 0 30 --stall 5000" % (zem, held))
    check(r.get("result") == 0 and r.get("seconds", 0) >= 5, "held-back source %r" % r)
    time_of = lambda path: [l for l in subprocess.run([ZEMCONV, "-i", path], capture_output=True,
                                                      text=True).stdout.splitlines() if "Time:" in l]
    check(time_of(held) and time_of(held) == time_of(plain), "the whole movie after the hold: %r %r" %
          (time_of(held), time_of(plain)))

    bad = os.path.join(home, "bad.zem")
    for line in ("job range %s %s 1.0 1.0" % (zem, bad), "job dct %s %s 7 30 50 0 30" % (home + "/none.mp4", bad)):
        r = job(home, line)
        check(r.get("result", 0) < 0, "%r fails: %r" % (line, r))
        check(not os.path.exists(bad), "%r leaves no file" % line)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("job verbs: all checks passed")
