#!/usr/bin/env python3
"""The camera window's sound inputs on a PulseAudio daemon of the test's
own: three capture sources of one description are listed as SDL names
them (SDL already tells them apart as "N", "N (2)", "N (3)", so the
window's own " #n" rule for equal names does not come into play); a
tone played into a null sink and offered as a source (module-remap-source,
since SDL lists no monitor sources) moves the level meter when chosen, and
switching sound off sets both levels to 0; with no capture source at all
the sound box is off while the picture still runs. A movie recorded
from a 440 Hz tone carries it in its sound track. Runs inside
scripts/xsession.sh --pulse (its private daemon); exits 77 (skipped)
without one.

usage: xsession.sh --pulse -- check_camera_pulse.py SCRENVO-HARNESS
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

from harness_run import check, finish, run_harness

HARNESS = sys.argv[1]
SKIP = 77
MIC = "ZemCamMic"
TONE = "ZemCamTone"


def write_tone(path, seconds=20, freq=1000):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        frames = bytearray()
        for i in range(44100 * seconds):
            v = int(16000 * math.sin(2 * math.pi * freq * i / 44100))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


def pactl(*args):
    subprocess.run(["pactl"] + list(args), check=True, capture_output=True, timeout=10)


def harness_env(tmp):
    env = dict(os.environ)
    env.update({"HOME": tmp, "SDL_AUDIODRIVER": "pulseaudio", "SCRENVO_TEST_CAMERA": "320x240@30",
                "QT_QPA_PLATFORM": "offscreen"})
    return env


def sources_and_tone(tmp):
    for i in range(3):
        pactl("load-module", "module-null-source", "source_name=mic%d" % i, "description=" + MIC)
    pactl("load-module", "module-null-sink", "sink_name=tone")
    pactl("load-module", "module-remap-source", "master=tone.monitor", "source_name=tonesrc",
          "source_properties=device.description=" + TONE)
    env = harness_env(tmp)
    wav = os.path.join(tmp, "tone.wav")
    write_tone(wav)
    player = subprocess.Popen(["paplay", "--device=tone", wav], env=env)
    try:
        # Opening a PulseAudio capture through SDL can take well over a
        # second on a busy machine before the first block arrives.
        script = ("launch; camera-show; camera-dump; camera-set sound 1; camera-set audio %s; camera-stats 4000; "
                  "camera-dump; camera-set sound 0; camera-stats 300; camera-dump; camera-hide; quit" % TONE)
        rc, events, err = run_harness(HARNESS, tmp, script, env)
    finally:
        player.kill()
        player.wait()
    dumps = [e for e in events if e["ev"] == "camera-dump"]
    check(rc == 0 and len(dumps) == 3, "three dumps (rc %d): %s" % (rc, err[-400:]))
    if len(dumps) != 3:
        return
    items = dumps[0]["audio"]["items"]
    mics = [t for t in items if t.startswith(MIC)]
    check(len(mics) == 3 and mics[0] == MIC and len(set(mics)) == 3, "same-named inputs: %s" % items)
    check(items[0] == "規定の入力デバイス" and TONE in items, "default first, the tone's source listed: %s" % items)
    check(dumps[1]["audio"]["items"][dumps[1]["audio"]["selected"]] == TONE, "the tone's source chosen")
    check(dumps[1]["levels"][0] > 0.2 and dumps[1]["levels"][1] > 0.2, "the meter moves: %s" % dumps[1]["levels"])
    check(dumps[2]["levels"] == [0, 0], "sound off: levels 0: %s" % dumps[2]["levels"])


def goertzel_power(samples, freq):
    k = 2 * math.cos(2 * math.pi * freq / 44100)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def tone_movie(tmp):
    """A 440 Hz tone into the camera's sound input ends up in the movie's
    AAC track: the loudest stretch of the track peaks at 440 Hz."""
    pactl("load-module", "module-null-sink", "sink_name=la")
    pactl("load-module", "module-remap-source", "master=la.monitor", "source_name=lasrc",
          "source_properties=device.description=ZemCamLa")
    env = harness_env(tmp)
    wav = os.path.join(tmp, "la.wav")
    write_tone(wav, 20, 440)
    movie = os.path.join(tmp, "tone")
    player = subprocess.Popen(["paplay", "--device=la", wav], env=env)
    try:
        script = ("launch; camera-show; camera-set sound 1; camera-set audio ZemCamLa; camera-stats 2000; "
                  "camera-set path %s; camera-movie; camera-rec-state 4000; camera-movie; camera-rec-state 200; "
                  "camera-hide; quit" % movie)
        rc, events, err = run_harness(HARNESS, tmp, script, env)
    finally:
        player.kill()
        player.wait()
    check(rc == 0, "the tone movie was recorded (rc %d): %s" % (rc, err[-400:]))
    if not shutil.which("ffmpeg"):
        return
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", movie + ".mp4", "-vn", "-ac", "1", "-ar", "44100",
                          "-f", "s16le", "-"], capture_output=True, timeout=120)
    check(pcm.returncode == 0, "the sound track decodes: %s" % pcm.stderr[-300:])
    samples = struct.unpack("<%dh" % (len(pcm.stdout) // 2), pcm.stdout[: len(pcm.stdout) // 2 * 2])
    window = 8192
    best, loudest = None, 0.0
    for start in range(0, max(0, len(samples) - window), window):
        part = samples[start:start + window]
        energy = sum(x * x for x in part) / window
        if energy > loudest:
            best, loudest = part, energy
    check(best is not None and math.sqrt(loudest) > 1000, "the track holds the tone: rms %.0f" % math.sqrt(loudest))
    if best is None:
        return
    freqs = list(range(300, 610, 20)) + [220, 880, 1000]
    powers = {f: goertzel_power(best, f) for f in freqs}
    peak = max(powers, key=powers.get)
    check(peak == 440, "the spectrum peaks at 440 Hz, not %d Hz" % peak)


def no_source(tmp):
    script = "launch; camera-show; camera-stats 800; camera-dump; camera-hide; quit"
    rc, events, err = run_harness(HARNESS, tmp, script, harness_env(tmp))
    dumps = [e for e in events if e["ev"] == "camera-dump"]
    stats = [e for e in events if e["ev"] == "camera-stats"]
    check(len(dumps) == 1 and len(stats) == 1, "a dump and stats: %s" % err[-400:])
    if dumps and stats:
        check(dumps[0]["audio"]["items"] == ["規定の入力デバイス"], "no input listed: %s" % dumps[0]["audio"])
        check(not dumps[0]["sound"]["checked"], "the sound box is off")
        check(stats[0]["arrived"] > 0, "the picture still runs")


if not os.environ.get("PULSE_SERVER") or not shutil.which("paplay"):
    print("skipped: run under scripts/xsession.sh --pulse, with paplay")
    sys.exit(SKIP)
# The session's daemon offers only its null sink "zt" (a monitor, which SDL
# does not list) until the test adds sources.
with tempfile.TemporaryDirectory() as tmp:
    no_source(tmp)
with tempfile.TemporaryDirectory() as tmp:
    sources_and_tone(tmp)
with tempfile.TemporaryDirectory() as tmp:
    tone_movie(tmp)
finish()
