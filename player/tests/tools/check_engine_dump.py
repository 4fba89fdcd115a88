#!/usr/bin/env python3
"""The playback engine through the harness's engine-dump verb.

usage: check_engine_dump.py PATH-TO-zemplayer-harness [PATH-TO-zemconv]

A 10 s, 25 fps H.264 + AAC clip made by ffmpeg plays through the movie
handle back end: 250 pictures at 0.00, 0.04, ... and the PCM ffmpeg decodes
(within 1 LSB). With zemconv, the clip converted to a ZEM movie with
ZE-ADPCM sound plays through the ZEM reader and gives the sound zemconv
decodes from it. A text file is not supported and does not open.
Exit 77 (skipped) without ffmpeg.
"""

import array
import json
import os
import shutil
import subprocess
import sys
import tempfile

HARNESS = sys.argv[1]
ZEMCONV = sys.argv[2] if len(sys.argv) > 2 else ""
FAILS = []


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL:", what)


def dump(home, movie, out):
    proc = subprocess.run([HARNESS, "--home", home, "-c", "engine-dump %s %s" % (movie, out)],
                          capture_output=True, text=True, timeout=120)
    for line in proc.stdout.splitlines():
        event = json.loads(line)
        if event.get("event") == "engine-dump":
            return event
    check(False, "no engine-dump event for %s: %s" % (movie, proc.stderr[-500:]))
    return {}


def samples(data):
    a = array.array("h")
    a.frombytes(data[: len(data) // 2 * 2])
    return a


def compare_pcm(name, got, ref, tail_allowed):
    """got is ref's start; at most tail_allowed bytes of ref may be missing."""
    check(len(ref) - tail_allowed <= len(got) <= len(ref),
          "%s: %d PCM bytes, the reference has %d" % (name, len(got), len(ref)))
    a, r = samples(got), samples(ref)
    worst = max((abs(x - y) for x, y in zip(a, r)), default=0)
    check(worst <= 1, "%s: PCM differs by up to %d" % (name, worst))


def main():
    if not shutil.which("ffmpeg"):
        print("ffmpeg missing")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        clip = os.path.join(tmp, "clip.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                        "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", clip],
                       check=True)
        out = os.path.join(tmp, "clip")
        event = dump(home, clip, out)
        check(event.get("supported") is True, "the MP4 clip is not supported")
        check(event.get("back_end") == 1, "the MP4 clip did not use the movie handles: %s" % event)
        check(event.get("us_per_frame") == 40000, "frame duration %s" % event.get("us_per_frame"))
        with open(out + ".frames") as f:
            times = [line.strip() for line in f]
        check(times == ["%.2f" % (i * 0.04) for i in range(250)], "picture times %s ... (%d)" % (times[:5], len(times)))
        ref = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", clip, "-f", "s16le", "-"],
                             capture_output=True, check=True).stdout
        with open(out + ".wav", "rb") as f:
            got = f.read()[44:]
        # Every block arrives, the last short one too. The platform reader
        # leaves out the AAC encoder's padding at the end, which the tool's
        # decoding may keep: at most one AAC frame (1024 stereo samples).
        compare_pcm("MP4", got, ref, 4096)

        text = os.path.join(tmp, "notes.txt")
        with open(text, "w") as f:
            f.write("not a movie\n")
        event = dump(home, text, os.path.join(tmp, "notes"))
        check(event.get("supported") is False and event.get("open") == -1, "the text file: %s" % event)

        if ZEMCONV and os.path.exists(ZEMCONV):
            movie = os.path.join(tmp, "clip.zem")
            subprocess.run([ZEMCONV, "-y", "-i", clip, "-vcodec", "ZEM2-YV12", "-as", "4", movie],
                           capture_output=True, timeout=120)
            wav = os.path.join(tmp, "zem_ref.wav")
            subprocess.run([ZEMCONV, "-y", "-i", movie, wav], capture_output=True, timeout=120)
            check(os.path.exists(movie) and os.path.exists(wav), "zemconv made no ZEM movie or WAV")
            if os.path.exists(movie) and os.path.exists(wav):
                event = dump(home, movie, os.path.join(tmp, "zem"))
                check(event.get("back_end") == 0, "the ZEM movie did not use the reader: %s" % event)
                with open(os.path.join(tmp, "zem.wav"), "rb") as f:
                    got = f.read()[44:]
                with open(wav, "rb") as f:
                    ref = f.read()[44:]
                compare_pcm("ZEM", got, ref, 0)
    return 1 if FAILS else 0


if __name__ == "__main__":
    sys.exit(main())
