#!/usr/bin/env python3
"""Playing across two items with their sound (offscreen, SDL's disk driver).

Clip A is a numbered ZEM clip (4 s, 440 Hz), clip B a numbered MP4 clip
(4 s, 880 Hz) whose numbers carry bit 7, so the two are told apart. Played
from 0 to the end, the preview shows A's frames in rising order up to its
last, then B's from its first, and the play stops by itself; the sound holds
about 4 s of 440 Hz, then 880 Hz. With a 1 s dissolve between them the
blended pictures come between A's frames and B's.
The sound device writes to a FIFO read here, so the restart of the output
at the item change (which reopens the device) loses nothing.
Skipped (77) without ffmpeg.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

HARNESS = sys.argv[1]
RATE = 44100
B_CLIP = ("nullsrc=s=64x48:r=25,trim=end_frame=100,"
          "geq=lum='if(bitand(N+128\\,pow(2\\,floor(X/8)))\\,235\\,16)':cb=128:cr=128")
B_FLAG = 128


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def run(root, script, sound_path):
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound_path, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([HARNESS, "--home", root, "-c", script], capture_output=True, text=True, timeout=120, env=env)
    check(r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}")
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]


def goertzel(samples, hz):
    k = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def tones(raw, window=0.05, table=(("4", 440), ("8", 880))):
    """The left channel in 50 ms windows: the key of the tone in TABLE that
    outweighs the others tenfold ('4' for 440 Hz, '8' for 880 Hz by
    default), or '-' (silence or anything else)."""
    left = struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 4 * 4])[0::2]
    n = int(RATE * window)
    out = []
    for i in range(0, len(left) - n + 1, n):
        w = left[i:i + n]
        if max(abs(x) for x in w) < 1000:
            out.append("-")
            continue
        power = sorted(((goertzel(w, hz), key) for key, hz in table), reverse=True)
        out.append(power[0][1] if power[0][0] > 10 * power[1][0] else "-")
    return "".join(out)


def frames_of(events):
    return next(e for e in events if e["ev"] == "play-watch")["frames"]


def run_heard(root, script):
    """Runs the harness with its sound device writing to a FIFO read here;
    answers the events and the sound's bytes."""
    fifo = os.path.join(root, "sound.fifo")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    # Held open for reading and writing: the device's every reopen finds a
    # reader, and the reader never sees an end between two opens.
    fd = os.open(fifo, os.O_RDWR)
    chunks = []
    done = threading.Event()

    def reader():
        while not done.is_set():
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if data:
                chunks.append(data)

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    try:
        events = run(root, script, fifo)
    finally:
        done.set()
        os.write(fd, b"\0\0\0\0")  # wakes the reader
        thread.join(5)
        os.close(fd)
    return events, b"".join(chunks)


def play_straight(root, a, b):
    """A then B with the sound; answers the seconds of 440 Hz and 880 Hz heard."""
    events, sound = run_heard(root, f"launch; write-zem {a} 100 440; open {a}; add {b}; seek 0; play; "
                              "play-watch 20; timeline; quit")
    check(next(e for e in events if e["ev"] == "write-zem")["ok"], "the ZEM clip was written")
    frames = frames_of(events)
    numbers = [f[0] for f in frames]
    check(not any(f[2] for f in frames), f"no blended picture without a transition {frames}")
    in_a = [n for n in numbers if n < B_FLAG]
    in_b = [n - B_FLAG for n in numbers if n >= B_FLAG]
    check(numbers == in_a + [n + B_FLAG for n in in_b], f"A's frames, then B's {numbers}")
    check(in_a == sorted(set(in_a)) and in_b == sorted(set(in_b)), f"rising, none repeated {numbers}")
    check(len(in_a) >= 20 and in_a[-1] >= 95, f"A played to its end {in_a}")
    check(len(in_b) >= 20 and in_b[0] <= 5 and in_b[-1] >= 95, f"B played from its start to its end {in_b}")
    timeline = next(e for e in events if e["ev"] == "timeline")
    check(timeline["playStat"] == 3, f"the play stopped at the end {timeline}")
    check(any(e["ev"] == "cmd" and e["cmd"] == 1 for e in events), "command 1 ended the play")

    heard = tones(sound)
    first_880 = heard.find("8")
    check(first_880 > 0, f"880 Hz was heard {heard}")
    before, after = heard[:first_880], heard[first_880:]
    check("8" not in before and "4" not in after, f"440 Hz, then 880 Hz {heard}")
    a_seconds = before.count("4") * 0.05
    b_seconds = after.count("8") * 0.05
    check(abs(a_seconds - 4.0) <= 0.3, f"about 4 s of 440 Hz ({a_seconds} s) {heard}")
    check(b_seconds >= 3.0, f"B's sound ({b_seconds} s) {heard}")
    return a_seconds, b_seconds


def play_through_dissolve(root, a, b):
    """With a 1 s dissolve after A: A [0, 3], the dissolve [3, 4], B [4, 7]."""
    events = run(root, f"launch; open {a}; add {b}; seek 0; transition 1.0; timeline; seek 0; play; "
                 "play-watch 20; timeline; quit", "/dev/null")
    check(next(e for e in events if e["ev"] == "transition")["ok"], "the dissolve was added")
    items = next(e for e in events if e["ev"] == "timeline")["items"]
    check([(i["kind"], i["start"], i["end"]) for i in items] == [(1, 0, 3), (100, 3, 4), (2, 4, 7)],
          f"the items {items}")
    frames = frames_of(events)
    kinds = "".join("T" if f[2] else "B" if f[0] >= B_FLAG else "A" for f in frames)
    check(kinds.count("T") >= 3, f"the dissolve's pictures were shown {frames}")
    first_t, last_t = kinds.find("T"), kinds.rfind("T")
    check(set(kinds[:first_t]) == {"A"} and set(kinds[last_t + 1:]) == {"B"},
          f"A's frames, the dissolve's, then B's {kinds} {frames}")
    check(all(f[1] == 1 for f in frames if f[2]), f"blends only while the transition item is current {frames}")
    # The dissolve's first and last pictures are nearly A's and B's own:
    # A's numbers end near 75 (3 s), B's start near 25 (its clip start).
    in_a = [f[0] for f, k in zip(frames, kinds) if k == "A"]
    in_b = [f[0] - B_FLAG for f, k in zip(frames, kinds) if k == "B"]
    check(in_a == sorted(set(in_a)) and 70 <= in_a[-1] <= 80, f"A played up to the dissolve {in_a}")
    check(in_b == sorted(set(in_b)) and 18 <= in_b[0] <= 30 and in_b[-1] >= 95,
          f"B from about 1 s on, after the dissolve {in_b}")
    check(next(e for e in reversed(events) if e["ev"] == "timeline")["playStat"] == 3, "stopped at the end")


def main():
    if not shutil.which("ffmpeg"):
        return 77
    with tempfile.TemporaryDirectory(prefix="zemcut-play-") as root:
        a = os.path.join(root, "a.zem")
        b = os.path.join(root, "b.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", B_CLIP, "-f", "lavfi", "-i",
                        f"sine=f=880:r={RATE}:d=4", "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        "-shortest", b], check=True, timeout=60)
        a_seconds, b_seconds = play_straight(root, a, b)
        play_through_dissolve(root, a, b)
        print(f"ok: {a_seconds:.2f} s of 440 Hz, then {b_seconds:.2f} s of 880 Hz")
    return 0


if __name__ == "__main__":
    sys.exit(main())
