#!/usr/bin/env python3
"""The mixed sound played and kept in movie lists, through zemcut-harness
(offscreen, SDL's disk driver writing to a FIFO read here).

The mix is a 10 s WAV whose first half second is 880 Hz and the rest
440 Hz; the edit is a 25 s ZEM clip with a 2 kHz tone, which the mix
replaces. The mix repeats along the edit: played from 9.5 s and from
19.5 s, the sound goes from 440 Hz to a whole half second of 880 Hz (the
mix from its start again) and back to 440 Hz.
A movie list with a "*Sound" section and one with a "*MixAudio" section
load, play the mix, and save back the same section.
"""
import math
import os
import struct
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_dialogs import of  # noqa: E402
from check_timeline_play import RATE, check, run_heard, tones  # noqa: E402  (the same sound capture)

# 2 kHz is the clip's own tone, which the mix replaces.
TONES = (("4", 440), ("8", 880), ("c", 2000))
HEADER = "- ZE-ムービーカッター Movie List Ver1.0{} -\n"


def write_mix(path, seconds, marker=0.5):
    """Stereo 16-bit: 880 Hz for the first MARKER seconds, then 440 Hz."""
    frames = bytearray()
    for i in range(int(RATE * seconds)):
        hz = 880 if i < RATE * marker else 440
        v = int(12000 * math.sin(2 * math.pi * hz * i / RATE))
        frames += struct.pack("<hh", v, v)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def run(root, script):
    """Runs the harness; answers its events and the tones it played."""
    events, sound = run_heard(root, script)
    return events, tones(sound, table=TONES)


def restarts(heard):
    """The runs of 880 Hz that follow 440 Hz and are followed by it, in
    50 ms windows."""
    runs = []
    i = 0
    while True:
        start = heard.find("8", i)
        if start < 0:
            return runs
        end = start
        while end < len(heard) and heard[end] == "8":
            end += 1
        if "4" in heard[:start] and "4" in heard[end:]:
            runs.append(end - start)
        i = end


def play_across_periods(root, clip, mix):
    """A 10 s mix under a 25 s edit, played across 10 s and 20 s."""
    setup = (f"launch; write-zem {clip} 625 2000; open {clip}; mixer add {mix} 0 100; mixer use 1; "
             "answer DlgAudioMix 1; dialog onFileAudioMix; mixer state; timeline")
    heard = []
    for at in (9.5, 19.5):
        events, h = run(root, f"{setup}; seek {at}; play; play-watch 1.6; stop; quit")
        check(of(events, "write-zem")[0]["ok"], "the clip was written")
        state = next((e for e in of(events, "mixer") if e.get("verb") == "state"), {})
        check(state.get("use") == 1 and abs(state.get("sec", 0) - 10.0) < 0.01, f"the mix is the sound {state}")
        items = of(events, "timeline")[0]["items"]
        check(len(items) == 1 and abs(items[0]["end"] - items[0]["start"] - 25.0) < 0.05, f"a 25 s edit {items}")
        # The mix from its start: its whole half second of 880 Hz between
        # the end of one period's 440 Hz and the next period's.
        runs = restarts(h)
        check(len(runs) == 1 and 7 <= runs[0] <= 12, f"the mix starts again at {at + 0.5} s: {h}")
        check("c" not in h, f"the clip's own sound is replaced by the mix: {h}")
        heard.append(h)
    return heard


def sections(text):
    """The list's sections: name -> the lines up to the next section."""
    out = {}
    name = None
    for line in text.splitlines():
        if line.startswith("*"):
            name = line
            out[name] = []
        elif name:
            out[name].append(line)
    return out


def list_round_trip(root, clip, body, want_sound, name):
    """Loads a list whose audio section is BODY, plays it from 0 and saves
    it with the audio box; answers the saved text."""
    listed = os.path.join(root, name + ".mvl")
    saved = os.path.join(root, name + "-saved.mvl")
    with open(listed, "w", encoding="utf-8") as f:
        f.write(HEADER.format(1) + "AbsolutePath\n" + clip + "\n" + body)
    events, heard = run(root, f"launch; write-zem {clip} 100 2000; list-open {listed}; mixer state; timeline; "
                        f"seek 0; play; play-watch 1.2; stop; save-options audio; panel {saved}; "
                        "dialog DlgThread_FileListOut; quit")
    check(of(events, "list-open")[0]["ok"], f"{name}: the list opened {events}")
    state = next((e for e in of(events, "mixer") if e.get("verb") == "state"), {})
    check(state["use"] == 1 and state["audio"].endswith(want_sound), f"{name}: the list's sound {state}")
    check(len(of(events, "timeline")[0]["items"]) == 1, f"{name}: the list's clip {events}")
    check(heard.find("8") >= 0 and "4" in heard[heard.find("8"):] and "c" not in heard,
          f"{name}: the mix plays from its start: {heard}")
    with open(saved, encoding="utf-8") as f:
        text = f.read()
    check(sections(text) == sections(body), f"{name}: the same sections saved back:\n{text}")
    return text


def main():
    with tempfile.TemporaryDirectory(prefix="zemcut-mixing-") as root:
        clip = os.path.join(root, "clip.zem")
        mix = os.path.join(root, "mix.wav")
        other = os.path.join(root, "other.wav")
        write_mix(mix, 10.0)
        write_mix(other, 3.0, marker=3.0)
        heard = play_across_periods(root, clip, mix)
        list_round_trip(root, clip, f"*Sound\n{mix}\n", "mix.wav", "sound")
        list_round_trip(root, clip, f"*MixAudio\n1\n2\n#{mix}\n>0.000:100:\n#{other}\n>2.000:50:\n",
                        "ミキシング音声", "mixaudio")
        print(f"ok: {heard}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
