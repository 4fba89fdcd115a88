#!/usr/bin/env python3
"""A display recording on an X session with PulseAudio (run inside
scripts/xsession.sh --wm --pulse): testcard fills the 1920 x 1080 screen with
numbered stripes, paplay plays a 440 Hz tone into the null sink, and the
controller records display 0 with the system's own sound for 10 s (a time
limit) as MP4 and as ZEM.

MP4: 1920 x 1080, 300 frames (fewer when a loaded machine makes the
encoder drop slots) whose stripe numbers increase, an AAC
track of about 10 s whose strongest tone is 440 Hz. ZEM: a RIFF file of
the recording's size.

usage: check_display_rec.py SCRENVO-HARNESS TESTCARD
Exit 77 (skipped) without an X display, a sound server or the tools.
"""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT, BITS = 1920, 1080, 16


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def run_harness(harness, home, script):
    out = subprocess.run([harness, "--home", home, "-c", script], capture_output=True, text=True, timeout=120)
    events = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
    return out.returncode, events, out.stderr


def stripe_numbers(path):
    """The stripe number of every frame, read on the middle row."""
    # Two rows: a crop of one row is rounded to none by the chroma planes.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", "crop=%d:2:0:%d" % (WIDTH, HEIGHT // 2),
                          "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, timeout=120).stdout
    numbers = []
    for at in range(0, len(raw) - 2 * WIDTH + 1, 2 * WIDTH):
        row = raw[at:at + WIDTH]
        n = 0
        for bit in range(BITS):
            n = (n << 1) | (1 if row[(2 * bit + 1) * WIDTH // (2 * BITS)] > 128 else 0)
        numbers.append(n)
    return numbers


def tone_power(samples, rate, freq):
    """Goertzel power of one frequency."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def check_mp4(path, failures):
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                                      capture_output=True, text=True, timeout=60).stdout or "{}")
    streams = {s.get("codec_type"): s for s in probe.get("streams", [])}
    video, audio = streams.get("video"), streams.get("audio")
    if not video or not audio:
        failures.append("mp4: streams %s" % sorted(streams))
        return
    if (video["width"], video["height"]) != (WIDTH, HEIGHT):
        failures.append("mp4: %sx%s" % (video["width"], video["height"]))
    # 300 +- 3 on an idle machine; the encoder drops slots when other work
    # starves it of the CPU, so only a gross loss fails here (the benchmark
    # measures drops).
    frames = int(video.get("nb_frames", 0))
    print("mp4: %d frames" % frames)
    if frames > 303 or frames < 240:
        failures.append("mp4: %d frames" % frames)
    numbers = stripe_numbers(path)
    backwards = sum(1 for a, b in zip(numbers, numbers[1:]) if b < a)
    if not numbers or backwards or numbers[-1] - numbers[0] < 250:
        failures.append("mp4: stripe numbers %s .. %s, %d going back" % (numbers[:3], numbers[-3:], backwards))
    # The sound capture connects to the sound server after the recorder has
    # started, and the recorder does not pad that gap: up to a few tenths of
    # a second go missing on a loaded machine.
    print("mp4: sound of %s s" % audio.get("duration"))
    if audio.get("codec_name") != "aac" or not 9.6 <= float(audio.get("duration", 0)) <= 10.1:
        failures.append("mp4: sound %s of %s s" % (audio.get("codec_name"), audio.get("duration")))
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", "44100", "-f", "s16le", "-"],
                         capture_output=True, timeout=60).stdout
    # One second from the middle.
    middle = pcm[len(pcm) // 2 - 44100:len(pcm) // 2 + 44100]
    samples = struct.unpack("<%dh" % (len(middle) // 2), middle)
    power = {f: tone_power(samples, 44100, f) for f in (220, 330, 440, 550, 880, 1000, 2000)}
    strongest = max(power, key=power.get)
    if strongest != 440 or power[440] < 10 * max(v for f, v in power.items() if f != 440):
        failures.append("mp4: sound peaks at %d Hz (%s)" % (strongest, power))


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        skip("needs xsession.sh --pulse")
    for tool in ("ffmpeg", "ffprobe", "paplay", "sox"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    home = tempfile.mkdtemp(prefix="display_rec.")
    card = subprocess.Popen([testcard, "--size", "%dx%d" % (WIDTH, HEIGHT), "--rate", "30"],
                            stdout=subprocess.PIPE, text=True)
    tone = os.path.join(home, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", tone, "synth", "60", "sine", "440", "vol", "0.5"],
                   check=True, timeout=60)
    player = subprocess.Popen(["paplay", "-d", "zt", tone])
    failures = []
    try:
        if not card.stdout.readline().startswith("ready"):
            failures.append("testcard did not start")
        for name, zem in (("rec.mp4", 0), ("rec.zem", 1)):
            path = os.path.join(home, name)
            script = ("load; set RecMode_DisplayNo 0; set RecMode_AreaSet 0; set RecMode_OutRes 0; "
                      "set RecMode_FrameRate 30; set RecMode_Quality 90; set RecMode_Audio 1; "
                      "set RecMode_CurAudioName 内部音声; set RecMode_Path %s; set RecMode_AddDate 0; "
                      "set RecMode_ZEMOut %d; set RecMode_ZEMType 2; set RecMode_ZEM3 0; "
                      "set RecMode_TimeLimit 1; set RecMode_LimitSec 10; set RecMode_Loop 0; save; "
                      "launch; rec-start; rec-run 11000; rec-state; quit" % (path, zem))
            rc, events, err = run_harness(harness, home, script)
            started = [e for e in events if e["ev"] == "rec-started"]
            state = [e for e in events if e["ev"] == "rec-state"]
            if rc != 0 or not started or not started[0]["ok"]:
                failures.append("%s: the recording did not start (rc %d): %s" % (name, rc, err[-500:]))
                continue
            if not state or state[-1]["recording"]:
                failures.append("%s: the time limit did not end it" % name)
            if zem:
                head = open(path, "rb").read(12) if os.path.exists(path) else b""
                if head[:4] != b"RIFF" or os.path.getsize(path) < 1000000:
                    failures.append("zem: header %r" % head)
            else:
                check_mp4(path, failures)
    finally:
        player.kill()
        card.kill()
        player.wait()
        card.wait()
        shutil.rmtree(home, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
