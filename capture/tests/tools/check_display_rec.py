#!/usr/bin/env python3
"""A display recording on an X session with PulseAudio (run inside
scripts/xsession.sh --wm --pulse): testcard fills the 1920 x 1080 screen with
stripes showing the clock at each of its 60 paintings a second, paplay plays
a 440 Hz tone into the null sink, and the controller records display 0 with
the system's own sound for 10 s (a time limit) as MP4 and as ZEM.

Capture on time (judged in the optimised build on 4 or more cores), after
the first second: no frame repeats the picture before it where the painter's
log says a new one was on the screen (the X server had carried out its
painting) by its time, and every frame shows the screen
within one frame period of its time: the clock it shows neither later than
its presentation time (beside the recording's median offset) by more than a
period, nor older by more than a period than the newest painting by then
(one frame in twenty may be, on a machine whose load is above its cores).

MP4: 1920 x 1080, 300 frames (fewer when a loaded machine makes the
encoder drop slots), each on its slot of the 30 fps clock, spanning the 10 s,
whose stripe numbers increase, an AAC
track of 10 s whose strongest tone is 440 Hz. ZEM: read back by the
converter (zemconv -i): 1920 x 1080 at 30 fps for about 10 s with 44100 Hz
stereo sound, and converted by it to MP4, the same frames and stripes.

usage: check_display_rec.py SCRENVO-HARNESS TESTCARD ZEMCONV
Exit 77 (skipped) without an X display, a sound server or the tools.
"""

import bisect
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT, BITS = 1920, 1080, 16
PERIOD_MS = 1000 / 30
# Wall-clock judgements belong to the optimised build on a machine with the
# cores to record while it paints; a sanitizer build runs every step.
ON_TIME = os.environ.get("ZEM_SANITIZER_BUILD") != "1" and (os.cpu_count() or 1) >= 4
# On a machine busier than its cores (other work beside the check: CPU
# pressure delays any grabber, ffmpeg's too) a few late frames are the
# machine's, not the recorder's: up to one in twenty is then allowed, and
# the figures are printed either way.
BUSY = os.getloadavg()[0] >= (os.cpu_count() or 1)


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def run_harness(harness, home, script):
    out = subprocess.run([harness, "--home", home, "-c", script], capture_output=True, text=True, timeout=120)
    events = [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]
    return out.returncode, events, out.stderr


def picture_times(path):
    """Each picture's presentation time in seconds, in presentation order."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60).stdout
    return sorted(float(line) for line in out.split() if line.strip() not in ("", "N/A"))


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
    # The painter's clock in milliseconds wraps at 16 bits.
    base, out = 0, []
    for a, b in zip([None] + numbers, numbers):
        if a is not None and b < a - 32768:
            base += 1 << BITS
        out.append(b + base)
    return out


def tone_power(samples, rate, freq):
    """Goertzel power of one frequency."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def check_frames(name, path, failures, paints=None):
    """Frame count and size of a movie, and its stripe numbers increasing."""
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path],
                                      capture_output=True, text=True, timeout=60).stdout or "{}")
    streams = {s.get("codec_type"): s for s in probe.get("streams", [])}
    video = streams.get("video")
    if not video:
        failures.append("%s: no pictures (%s)" % (name, sorted(streams)))
        return streams
    if (video["width"], video["height"]) != (WIDTH, HEIGHT):
        failures.append("%s: %sx%s" % (name, video["width"], video["height"]))
    # 300 +- 3 on an idle machine. The encoder drops slots when other work
    # starves it of the CPU, as many as the machine makes it (the benchmark
    # measures how many), so the count alone says little here: every picture
    # must sit on its slot of the 30 fps clock, in order, and the pictures
    # must span the recording (from at most half a second in to at least
    # 8 s, as the sound below); fewer than one picture a second is a stalled
    # writer, not a busy machine (beside `stress-ng` on every core and a
    # build, 42 of 300 were written).
    frames = int(video.get("nb_frames", 0))
    times = picture_times(path)
    slots = [t * 30 for t in times]
    off_clock = [t for t, s in zip(times, slots) if abs(s - round(s)) > 0.1]
    spanned = round(slots[-1]) - round(slots[0]) + 1 if slots else 0
    print("%s: %d frames (%d of the %d slots spanned left out), %s s" %
          (name, frames, spanned - len(slots), spanned, video.get("duration")))
    if frames > 303 or frames < 10 or len(times) != frames:
        failures.append("%s: %d frames (%d picture times)" % (name, frames, len(times)))
    if off_clock or any(b <= a for a, b in zip(slots, slots[1:])):
        failures.append("%s: pictures off the 30 fps clock or out of order: %s" % (name, off_clock[:4] or times[:8]))
    if not slots or slots[0] > 15 or slots[-1] < 240:
        failures.append("%s: pictures from %s s to %s s" % (name, times[:1], times[-1:]))
    numbers = stripe_numbers(path)
    backwards = sum(1 for a, b in zip(numbers, numbers[1:]) if b < a)
    if not numbers or backwards or numbers[-1] - numbers[0] < 8000:
        where = [numbers[max(0, i - 1):i + 3] for i, (a, b) in enumerate(zip(numbers, numbers[1:])) if b < a]
        failures.append("%s: stripe numbers %s .. %s, %d going back: %s" % (name, numbers[:3], numbers[-3:], backwards,
                                                                           where[:4]))
    if len(numbers) != len(times):
        failures.append("%s: %d pictures read, %d picture times" % (name, len(numbers), len(times)))
    elif not paints:
        failures.append("%s: the painter logged no painting" % name)
    else:
        check_on_time(name, times, numbers, paints, failures)
    return streams


def read_paints(path):
    """The painter's log: each painting's clock (what it shows) and when the
    server had carried it out (from then on a capture can show it), in
    milliseconds, in the order they reached the screen."""
    with open(path) as f:
        rows = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
    return sorted(((shown, visible) for shown, visible in rows), key=lambda p: p[1])


def check_on_time(name, times, clocks, paints, failures):
    """After the first second: no frame repeats the picture before it where
    a new one was painted by its time, and each shows the screen of its own
    time (within a frame period: not later than its presentation time beside
    the median offset, not older than the newest painting by then)."""
    # The shown clocks in the log's milliseconds (the stripes hold 16 bits).
    full0 = paints[0][0] + ((clocks[0] - paints[0][0]) & 0xFFFF)
    shown = [full0 + c - clocks[0] for c in clocks]
    frames = [(t, c, prev) for t, c, prev in zip(times, shown, [None] + shown) if t >= 1.0]
    if not frames:
        failures.append("%s: no frame after the first second" % name)
        return
    offsets = sorted(c - t * 1000 for t, c, _ in frames)
    median = offsets[len(offsets) // 2]

    on_screen = [visible for _, visible in paints]

    def newest(at):
        """The clock of the newest painting on the screen at `at`."""
        i = bisect.bisect_right(on_screen, at)
        return paints[i - 1][0] if i else None

    repeats, off, worst = [], [], 0
    for t, c, prev in frames:
        at = t * 1000 + median
        painted = newest(at)
        behind = (painted - c) if painted is not None else 0
        ahead = c - at
        worst = max(worst, behind, ahead)
        if prev == c and painted is not None and painted > c:
            repeats.append(round(t, 3))
        if behind > PERIOD_MS or ahead > PERIOD_MS:
            off.append((round(t, 3), round(behind), round(ahead)))
    print("%s: %d repeated pictures after the first second where a new one was painted, screen off its time by "
          "%.0f ms at worst (%d beyond a frame period)" % (name, len(repeats), worst, len(off)))
    if not ON_TIME:
        print("%s: timing not judged (sanitizer build or fewer than 4 cores)" % name)
        return
    allowed = len(frames) // 20 if BUSY else 0
    if BUSY:
        print("%s: a busy machine (load %.1f on %d cores): up to %d late frames allowed" %
              (name, os.getloadavg()[0], os.cpu_count() or 1, allowed))
    if len(repeats) > allowed:
        failures.append("%s: %d pictures repeat a new one painted, at %s s" % (name, len(repeats), repeats[:8]))
    if len(off) > allowed:
        failures.append("%s: %d frames show the screen more than a frame period off their time (s, ms behind, "
                        "ms ahead): %s" % (name, len(off), off[:8]))


def check_zem(zemconv, path, failures, paints):
    """The recording read back by the converter: its properties, then its
    frames converted to MP4."""
    info = subprocess.run([zemconv, "-i", path], capture_output=True, text=True, timeout=60).stdout
    print(info.strip())
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    if fields.get("Video") != "ZEM2-DCT %dx%d 30.00FPS" % (WIDTH, HEIGHT):
        failures.append("zem: pictures %r" % fields.get("Video"))
    if not fields.get("Audio", "").startswith("44100Hz 2Ch"):
        failures.append("zem: sound %r" % fields.get("Audio"))
    seconds = float(fields.get("Time", "0Sec")[:-3] or 0)
    if not 8.0 <= seconds <= 10.1:
        failures.append("zem: %s s" % seconds)
    copy = path + ".mp4"
    conv = subprocess.run([zemconv, "-y", "-i", path, copy], capture_output=True, text=True, timeout=240)
    if conv.returncode != 0 or not os.path.exists(copy):
        failures.append("zem: the converter could not read it back (rc %d): %s" % (conv.returncode, conv.stdout[-300:]))
        return
    check_frames("zem", copy, failures, paints)


def check_mp4(path, failures, paints):
    streams = check_frames("mp4", path, failures, paints)
    audio = streams.get("audio")
    if not audio:
        failures.append("mp4: no sound (%s)" % sorted(streams))
        return
    # The recorder puts silence where the sound capture had not connected
    # yet, so the sound lasts as long as the pictures: 10 s on an idle
    # machine, less when a starved encoder could not write the last slots
    # (the movie ends at its last picture).
    print("mp4: sound of %s s" % audio.get("duration"))
    sound = float(audio.get("duration", 0))
    pictures = float(streams["video"].get("duration", 0))
    if audio.get("codec_name") != "aac" or not 8.0 <= sound <= 10.1 or abs(sound - pictures) > 0.1:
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
    harness, testcard, zemconv = sys.argv[1], sys.argv[2], sys.argv[3]
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        skip("needs xsession.sh --pulse")
    for tool in ("ffmpeg", "ffprobe", "paplay", "sox"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    home = tempfile.mkdtemp(prefix="display_rec.")
    paint_log = os.path.join(home, "paints.txt")
    card = subprocess.Popen([testcard, "--size", "%dx%d" % (WIDTH, HEIGHT), "--rate", "60", "--clock-log", paint_log],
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
                check_zem(zemconv, path, failures, read_paints(paint_log))
            else:
                check_mp4(path, failures, read_paints(paint_log))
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
