#!/usr/bin/env python3
"""Playback through the controller, headless, with SDL's disk driver: a 2 s
clip with a 1 kHz tone must come out as that long a tone (scaled by the
speed, the pitch kept), the position timer must end playback (or hand over
to the next file in play-all mode), pictures too slow to decode must leave
the sound whole, and a clip cut short must end with the error message.

usage: check_playback.py HARNESS fast|slow [ZEMCONV]
The clip cut short is a ZEM movie made by zemconv (the ZEM reader stops at
the cut; without zemconv that case is left out). Exit 77 when ffmpeg
cannot make the clip.
"""

import array
import json
import math
import os
import struct
import subprocess
import sys
import tempfile

RATE = 44100
ERROR_TEXT = "エラーが発生したため、再生を停止しました"


def make_clip(path, seconds):
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
           "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30",
           "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=%d" % RATE,
           "-t", str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-ac", "2"]
    try:
        return subprocess.run(cmd + [path], timeout=120).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def run(harness, home, raw, script):
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([harness, "--home", home, "-c", script], env=env, capture_output=True,
                         text=True, timeout=120)
    events = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
    if out.returncode != 0:
        raise AssertionError("harness exit %d: %s" % (out.returncode, out.stderr[-2000:]))
    return [e for e in events if e.get("event") != "call"]


def peak_frequency(seg):
    """The strongest frequency of 500 to 2000 Hz (Goertzel, 5 Hz steps) in
    8192 samples from the middle: the pitch shifter's noise would upset a
    count of zero crossings."""
    mid = len(seg) // 2
    part = seg[max(0, mid - 4096):mid + 4096]
    best, best_power = 0.0, -1.0
    for hz in range(500, 2001, 5):
        coeff = 2 * math.cos(2 * math.pi * hz / RATE)
        s1 = s2 = 0.0
        for v in part:
            s1, s2 = v + coeff * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        if power > best_power:
            best, best_power = hz, power
    return best


def tone(raw):
    """Span of the non-silent sound in seconds, its strongest frequency,
    its peak, and whether left equals right."""
    samples = array.array("h")
    with open(raw, "rb") as f:
        samples.frombytes(f.read())
    left = samples[0::2]
    loud = [i for i, v in enumerate(left) if abs(v) > 200]
    if not loud:
        return 0.0, 0.0, 0, True
    seg = left[loud[0]:loud[-1] + 1]
    span = (loud[-1] - loud[0]) / RATE
    return span, peak_frequency(seg), max(abs(v) for v in left), left == samples[1::2]


def cut_sample_table(src, dst):
    """A copy of src whose every stsz counts 0x00FFFFFF entries and whose
    stco offsets all lie beyond the end of the file."""
    with open(src, "rb") as f:
        data = bytearray(f.read())
    size = len(data)
    at = data.find(b"stsz")
    while at >= 0:
        struct.pack_into(">I", data, at + 12, 0x00FFFFFF)
        at = data.find(b"stsz", at + 4)
    at = data.find(b"stco")
    while at >= 0:
        count = struct.unpack_from(">I", data, at + 8)[0]
        for k in range(min(count, (size - at - 12) // 4)):
            struct.pack_into(">I", data, at + 12 + 4 * k, size + 1000000 + k)
        at = data.find(b"stco", at + 4)
    with open(dst, "wb") as f:
        f.write(data)


def only(events, name):
    found = [e for e in events if e.get("event") == name]
    assert len(found) == 1, "%s: %r" % (name, events)
    return found[0]


def main():
    harness, part = sys.argv[1], sys.argv[2]
    zemconv = sys.argv[3] if len(sys.argv) > 3 else None
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        clip = os.path.join(tmp, "clip.mp4")
        if not make_clip(clip, 2):
            print("ffmpeg cannot make the clip")
            return 77
        home = os.path.join(tmp, "home")
        os.mkdir(home)
        raw = os.path.join(tmp, "out.raw")

        # (speed index, expected seconds); index 3 is 1.0.
        speeds = [(3, 2.0)] if part == "fast" else [(7, 1.0), (1, 4.0), (0, 8.0)]
        for index, seconds in speeds:
            events = run(harness, home, raw, "open %s; speed %d; play; wait-end 30; quit" % (clip, index))
            end = only(events, "end")
            span, freq, peak, _ = tone(raw)
            tolerance = max(0.1, 0.03 * seconds)
            print("speed index %d: %.3f s of sound at %.1f Hz, peak %d, timer %s" %
                  (index, span, freq, peak, end["timer"]))
            if not end["ended"] or end["play_stat"] != 3:
                failures.append("index %d: playback did not end: %r" % (index, end))
            elif end["timer"]["posted"] != "CMD_STOP" or not end["timer"]["at_end"]:
                failures.append("index %d: the timer did not stop at the end: %r" % (index, end["timer"]))
            elif end["timer"]["sec"] < end["timer"]["all_sec"] - 0.2 - 1e-6:
                failures.append("index %d: ended before the end" % index)
            if end.get("underruns", 0) != 0:
                failures.append("index %d: %d underruns of the output" % (index, end["underruns"]))
            if abs(span - seconds) > tolerance:
                failures.append("index %d: %.3f s of sound, not %.1f" % (index, span, seconds))
            if abs(freq - 1000) > 25:
                failures.append("index %d: tone at %.1f Hz, not 1 kHz" % (index, freq))

        if part == "slow":
            events = run(harness, home, raw, "open %s; volume 0.5; play; wait-end 30; quit" % clip)
            _, _, half, _ = tone(raw)
            run(harness, home, raw, "open %s; play; wait-end 30; quit" % clip)
            full = tone(raw)[2]
            print("volume 0.5: peak %d against %d" % (half, full))
            if abs(half - full / 2) > full * 0.1:
                failures.append("volume 0.5: peak %d against %d at full volume" % (half, full))

            run(harness, home, raw, "open %s; mute; play; wait-end 30; quit" % clip)
            span, _, peak, _ = tone(raw)
            print("mute: peak %d" % peak)
            if peak != 0:
                failures.append("mute: the output was not silent (peak %d)" % peak)

            run(harness, home, raw, "open %s; seek 1.0; play; wait-end 30; quit" % clip)
            span, _, _, _ = tone(raw)
            print("from 1.0 s: %.3f s of sound" % span)
            if abs(span - 1.0) > 0.1:
                failures.append("from 1.0 s: %.3f s of sound, not 1.0" % span)
        else:
            events = run(harness, home, raw, "open %s; play-all on; play; wait-end 30; quit" % clip)
            timer = only(events, "end")["timer"]
            print("play-all: %r" % timer)
            if timer is None or timer["posted"] != "CMD_PLAY_NEXT_AT_END":
                failures.append("play-all: the timer posted %r" % timer)

            # Pictures too slow for the machine (each 0.1 s to decode, at
            # 30 per second): the sound plays whole, as one tone of its
            # length, late pictures are dropped, and no error stops the
            # playback. (The output's underruns are not asked: it waits on
            # after the sound's end while the pictures behind it play on.)
            events = run(harness, home, raw, "open %s; picture-delay 100; play; wait-end 30; quit" % clip)
            end = only(events, "end")
            messages = [e["text"] for e in events if e.get("event") == "message"]
            span = tone(raw)[0]
            print("slow pictures: %.3f s of sound, %d pictures, underruns %d, messages %r" %
                  (span, end["frames"], end.get("underruns", 0), messages))
            if messages or not end["timer"] or end["timer"]["error"] or not end["timer"]["at_end"]:
                failures.append("slow pictures: no plain end: %r, messages %r" % (end["timer"], messages))
            if abs(span - 2.0) > 0.1:
                failures.append("slow pictures: %.3f s of sound, not 2.0" % span)

            # An MP4 whose sample table is cut (a huge stsz entry count, chunk
            # offsets beyond the file) opens but yields nothing: an error.
            damaged = os.path.join(tmp, "damaged.mp4")
            cut_sample_table(clip, damaged)
            events = run(harness, home, raw, "open %s; play; wait-end 30; quit" % damaged)
            end = only(events, "end")
            messages = [e["text"] for e in events if e.get("event") == "message"]
            print("damaged sample table: frames %d, messages %r" % (end["frames"], messages))
            if messages != [ERROR_TEXT]:
                failures.append("damaged sample table: messages %r" % messages)
            if end["play_stat"] != 3:
                failures.append("damaged sample table: still playing")

            if not zemconv or not os.path.exists(zemconv):
                print("no zemconv: the clip cut short is left out")
                return report(failures)
            cut = os.path.join(tmp, "cut.zem")
            subprocess.run([zemconv, "-y", "-i", clip, "-vcodec", "ZEM2-YV12", "-as", "4", cut],
                           capture_output=True, timeout=120)
            if not os.path.exists(cut):
                failures.append("zemconv made no ZEM movie")
                return report(failures)
            with open(cut, "r+b") as f:
                f.truncate(os.path.getsize(cut) * 2 // 5)
            events = run(harness, home, raw, "open %s; play; wait-end 30; quit" % cut)
            end = only(events, "end")
            messages = [e["text"] for e in events if e.get("event") == "message"]
            print("cut clip: %r, messages %r" % (end["timer"], messages))
            if end["timer"] is None or not end["timer"]["error"] or end["timer"]["at_end"]:
                failures.append("cut clip: no error before the end: %r" % end["timer"])
            if messages != [ERROR_TEXT]:
                failures.append("cut clip: messages %r" % messages)
            if end["play_stat"] != 3:
                failures.append("cut clip: still playing")

    return report(failures)


def report(failures):
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
