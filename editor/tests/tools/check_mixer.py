#!/usr/bin/env python3
"""The audio mixer through zemcut-harness (offscreen).

Two short WAV files are written here. With one file in the mixer and the
switch on, the mixer dialog's OK makes that file's name the edit list's
sound with the mix's end as its period; with two files the sound is
"ミキシング音声"; with the switch off the mixed sound goes off. A list of
three entries written to a ".zeal" file has the expected bytes (a start of
a third of a second as "0.333") and loads back.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

HARNESS = sys.argv[1]
HEADER = "- ZE-ムービーカッター Audio Mixer List Ver1.00 -\n".encode()


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def write_wav(path, value, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(struct.pack("<hh", value, value) * int(44100 * seconds))


def run(home, script):
    r = subprocess.run([HARNESS, "--home", home, "-c", script], capture_output=True, text=True, timeout=90)
    check(r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}")
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]


def states(events):
    return [e for e in events if e.get("ev") == "mixer" and e.get("verb") == "state"]


def main():
    root = tempfile.mkdtemp(prefix="zemcut-mixer-")
    try:
        a = os.path.join(root, "voice.wav")
        b = os.path.join(root, "music.wav")
        write_wav(a, 1000, 1.5)
        write_wav(b, 2000, 1.0)
        zeal = os.path.join(root, "list.zeal")
        ev = run(root, f"launch; mixer add {a} 0 100; mixer use 1; answer DlgAudioMix 1; "
                       "dialog onFileAudioMix; mixer state; "
                       f"mixer add {b} 2.0 50; answer DlgAudioMix 1; dialog onFileAudioMix; mixer state; "
                       "mixer use 0; answer DlgAudioMix 1; dialog onFileAudioMix; mixer state; "
                       f"mixer add {a} 0.33333 70; mixer save {zeal}; mixer clear; mixer load {zeal}; "
                       "mixer list; quit")
        s = states(ev)
        check(len(s) == 3, f"three states {s}")
        check(s[0]["use"] == 1 and s[0]["audio"] == "voice.wav" and abs(s[0]["sec"] - 1.5) < 0.01,
              f"one file names the sound {s[0]}")
        check(s[1]["use"] == 1 and s[1]["audio"] == "ミキシング音声" and abs(s[1]["sec"] - 3.0) < 0.01,
              f"two files are the mixed sound {s[1]}")
        check(s[2]["use"] == 0 and s[2]["audio"] == "", f"switch off {s[2]}")
        with open(zeal, "rb") as f:
            data = f.read()
        want = (HEADER + b"3\n" + f"#{a}\n>0.000:100:\n#{b}\n>2.000:50:\n#{a}\n>0.333:70:\n".encode())
        check(data == want, f"file bytes {data!r}")
        listed = [e for e in ev if e.get("verb") == "list"][-1]
        check([(i["path"], i["start"], i["volume"]) for i in listed["items"]] ==
              [(a, 0.0, 100), (b, 2.0, 50), (a, 0.333, 70)], f"loaded back {listed}")
        print("ok")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
