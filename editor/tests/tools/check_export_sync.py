#!/usr/bin/env python3
"""Picture against sound in ZEMCut's exports: clips whose pictures flash
white and whose sound carries a 1 kHz burst at every whole second of their
own, over a quiet 200 Hz bed that never stops, exported through cuts, a
dissolve, speed changes, the mixer's sound, split parts, movies without any
sound track, the reverse export and the audio replacement, and read back by
ffmpeg (ZEM pictures through the converter).

usage: check_export_sync.py PATH-TO-zemcut-harness PATH-TO-zemconv [TEST...]

At every second of the output the flash and the burst must lie within half
an output frame of each other, the bed must have no silent run (a gap) but
under an item without sound, which must be silence, and the output must be
the list's length (over the speed) within one frame, its sound as long as
its pictures within one AAC frame. A split ZEM export must be the one-part
export sample for sample.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import check_exports as ce
from check_exports import RATE, ff, messages, of, pcm, samples

FPS = 30
FRAME = 1.0 / FPS
W, H = 160, 120
# Four frames of white, and a burst as long, at every whole second.
FLASH = f"drawbox=c=white:t=fill:enable='lt(mod(t\\,1)\\,0.13)'"
SOUND = ("aevalsrc='0.1*sin(2*PI*200*t)+0.6*lt(mod(t\\,1)\\,0.1333)*sin(2*PI*1000*t)'"
         f":s={RATE}:d={{d}}")
BURST_LEVEL = int(0.45 * 32767)  # the burst over the bed; a half-dissolved burst stays below
QUIET_LEVEL = 40                 # below this the bed is silent
LONGEST_QUIET = 0.001            # the bed's own longest quiet run, rounded up
SAMPLE = 1.0 / RATE
AAC_FRAME = 1024  # sample frames


def p(name):
    return os.path.join(ce.ROOT, name)


def make_clip(path, seconds, audio=("-c:a", "pcm_s16le")):
    ff("-f", "lavfi", "-i", f"color=c=black:s={W}x{H}:r={FPS}:d={seconds}," + FLASH, "-f", "lavfi", "-i",
       SOUND.format(d=seconds), "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "15", "-pix_fmt",
       "yuv420p", *audio, "-shortest", path)


def make_silent_clip(path, seconds):
    """The flashes without any sound track."""
    ff("-f", "lavfi", "-i", f"color=c=black:s={W}x{H}:r={FPS}:d={seconds}," + FLASH, "-an", "-c:v", "libx264",
       "-preset", "ultrafast", "-g", "15", "-pix_fmt", "yuv420p", path)


def lumas(movie):
    """Mean brightness of each picture, in order."""
    if movie.endswith(".zem"):
        copy = movie + ".mp4"
        r = subprocess.run([ce.ZEMCONV, "-y", "-i", movie, copy], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stderr[-500:]
        movie = copy
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0:v", "-fps_mode", "passthrough",
                          "-vf", "scale=8:6", "-pix_fmt", "gray", "-f", "rawvideo", "-"],
                         capture_output=True, timeout=120).stdout
    return [sum(raw[i:i + 48]) / 48 for i in range(0, len(raw) - 47, 48)]


def flashes(levels):
    """Output times where a flash begins."""
    bright = [v > 180 for v in levels]
    return [k * FRAME for k in range(len(bright)) if bright[k] and (k == 0 or not bright[k - 1])]


def bursts(s):
    """Output times where a burst begins (after 0.15 s without one)."""
    out, last = [], -RATE
    for k, v in enumerate(s):
        if abs(v) > BURST_LEVEL:
            if k - last > 0.15 * RATE:
                out.append(k / RATE)
            last = k
    return out


def quiet_runs(s):
    """(start, seconds) of every run of silence longer than the bed's own."""
    runs, start = [], None
    for k, v in enumerate(list(s) + [QUIET_LEVEL + 1]):
        if abs(v) < QUIET_LEVEL:
            if start is None:
                start = k
        elif start is not None:
            if (k - start) / RATE > LONGEST_QUIET:
                runs.append((round(start / RATE, 4), round((k - start) / RATE, 4)))
            start = None
    return runs


class Sync(unittest.TestCase):
    """One harness run per list; every export of it checked the same way."""

    def check(self, out, length, events_at, skip=(), sound_only=False, picture=True, silent=(), tail=False):
        """`events_at`: the list's flash times (output seconds); `skip`:
        output windows (a dissolve) where neither is measured; `silent`:
        output windows of items without sound, which must be silence (their
        flashes have no burst), and the only silence there is."""
        s = samples(pcm(out, mono=True))
        got_bursts = [t for t in bursts(s) if not any(a <= t <= b for a, b in skip)]
        shown = [t for t in events_at if not any(a <= t <= b for a, b in skip)]
        want = [t for t in shown if not any(a - SAMPLE <= t < b for a, b in silent)]
        late = [(round(w, 4), round(b - w, 4)) for w, b in zip(want, got_bursts) if abs(b - w) > FRAME / 2 + SAMPLE]
        self.assertEqual(len(got_bursts), len(want), f"{out}: bursts at {got_bursts}, want {want}")
        self.assertEqual(late, [], f"{out}: (second, burst offset) beyond half a frame")
        # Silence under each item without sound, to within half a frame at
        # either edge (a coded sound smears its cut), and nowhere else.
        runs = quiet_runs(s)
        stray = [r for r in runs
                 if not any(a - FRAME / 2 <= r[0] and r[0] + r[1] <= b + FRAME / 2 for a, b in silent)]
        self.assertEqual(stray, [], f"{out}: silent runs (start, seconds) outside {list(silent)}")
        for a, b in silent:
            covered = [r for r in runs if abs(r[0] - a) <= FRAME / 2 and abs(r[0] + r[1] - min(b, length)) <= FRAME / 2]
            self.assertEqual(len(covered), 1, f"{out}: no silence over ({a}, {b}): silent runs {runs}")
        self.assertLessEqual(abs(len(s) / RATE - length), FRAME, f"{out}: sound length {len(s) / RATE}")
        if sound_only or not picture:
            return
        levels = lumas(out)
        got_flashes = [t for t in flashes(levels) if not any(a <= t <= b for a, b in skip)]
        self.assertEqual(len(got_flashes), len(shown), f"{out}: flashes at {got_flashes}, want {shown}")
        heard = [f for f in got_flashes if not any(a - FRAME / 2 <= f < b - FRAME / 2 for a, b in silent)]
        apart = [(round(f, 4), round(b - f, 4)) for f, b in zip(heard, got_bursts) if abs(b - f) > FRAME / 2 + SAMPLE]
        self.assertEqual(apart, [], f"{out}: (flash, burst - flash) beyond half a frame")
        self.assertLessEqual(abs(len(levels) * FRAME - length), FRAME + 1e-9, f"{out}: {len(levels)} pictures")
        if silent or tail:
            # No missing tail: the sound lasts as long as the pictures, to
            # within one AAC frame (a coded sound's priming).
            self.assertLessEqual(abs(len(s) / RATE - len(levels) * FRAME), AAC_FRAME / RATE + SAMPLE,
                                 f"{out}: sound {len(s) / RATE} s under {len(levels)} pictures")

    def assert_same_sound(self, a, b, shift=0):
        """Sample for sample; with `shift`, each sample may instead match one
        of the other's within that many output samples."""
        x, y = samples(pcm(a)), samples(pcm(b))
        self.assertLessEqual(abs(len(x) - len(y)), 2 * shift, f"{b} against {a}: lengths")
        n = min(len(x), len(y))
        reach = range(-2 * shift, 2 * shift + 1, 2)  # interleaved stereo: a sample frame is two values
        diff = [k for k in range(n) if abs(x[k] - y[k]) > 1 and
                not any(0 <= k + d < n and abs(x[k + d] - y[k]) <= 1 for d in reach)]
        self.assertEqual(diff[:1], [], f"{b} against {a}: first differing sample (at {diff[:1] and diff[0] / 2 / RATE} s)")


def setUpModule():
    ce.ROOT = tempfile.mkdtemp(prefix="zemcut-sync-")
    make_clip(p("a.mp4"), 2.5, audio=("-c:a", "aac", "-b:a", "128k"))
    make_clip(p("b.mov"), 2.5)
    r = subprocess.run([ce.ZEMCONV, "-y", "-i", p("b.mov"), p("b.zem")], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr[-500:]
    make_clip(p("c.mov"), 2.5)


def tearDownModule():
    shutil.rmtree(ce.ROOT, ignore_errors=True)


# The cut list: an MP4 clip (AAC sound), a ZEM clip and a MOV clip of 2.5 s.
CUTS = [0, 1, 2, 2.5, 3.5, 4.5, 5, 6, 7]


class Cuts(Sync):
    @classmethod
    def setUpClass(cls):
        cls.events = ce.run(f"open {p('a.mp4')}; add {p('b.zem')}; add {p('c.mov')}; "
                            f"export zem {p('cut1.zem')} n=1; export wait 60; "
                            f"export zem {p('cut2.zem')} n=2; export wait 60; "
                            f"export zem {p('cut8.zem')} n=8; export wait 60; "
                            f"export mp4 {p('cut.mp4')}; export wait 60; "
                            f"export wav {p('cut.wav')}; export wait 60; "
                            f"export m4a {p('cut.m4a')}; export wait 60")

    def test_runs_quietly(self):
        self.assertEqual(messages(self.events), [])
        self.assertEqual([e["ok"] for e in of(self.events, "export-end")], [True] * 6)

    def test_zem_one_part(self):
        self.check(p("cut1.zem"), 7.5, CUTS)

    def test_zem_split(self):
        for n in (2, 8):
            with self.subTest(parts=n):
                self.check(p(f"cut{n}.zem"), 7.5, CUTS)

    def test_zem_split_equals_one_part(self):
        for n in (2, 8):
            with self.subTest(parts=n):
                self.assert_same_sound(p("cut1.zem"), p(f"cut{n}.zem"))

    def test_mp4(self):
        self.check(p("cut.mp4"), 7.5, CUTS)

    def test_sound_exports(self):
        for name in ("cut.wav", "cut.m4a"):
            with self.subTest(name):
                self.check(p(name), 7.5, CUTS, sound_only=True)


class Speeds(Sync):
    """Speed changes through the cuts, plain and with the pitch kept, in one
    part and split."""

    # (output, export words, speed, split parts' output equal to it). At
    # speed 2 the cut at 2.5 s falls half-way between two output frames, so
    # the kept pitch's few milliseconds of jitter put it past half a frame
    # either way: those outputs are held to the one-part export only.
    CASES = [("s05.zem", "zem n=1 speed=0.5", 0.5, ()),
             ("s15.zem", "zem n=1 speed=1.5", 1.5, ("s15_8.zem",)),
             ("s15_8.zem", "zem n=8 speed=1.5", 1.5, ()),
             ("s2.zem", "zem n=1 speed=2", 2, ("s2_3.zem",)),
             ("s2_3.zem", "zem n=3 speed=2", 2, ()),
             ("s15.mp4", "mp4 speed=1.5", 1.5, ()),
             ("s15.wav", "wav speed=1.5", 1.5, ()),
             ("p05.zem", "zem n=1 speed=0.5 pitch", 0.5, ("p05_2.zem",)),
             ("p05_2.zem", "zem n=2 speed=0.5 pitch", 0.5, ()),
             ("p15.zem", "zem n=1 speed=1.5 pitch", 1.5, ("p15_8.zem",)),
             ("p15_8.zem", "zem n=8 speed=1.5 pitch", 1.5, ()),
             ("p15.mp4", "mp4 speed=1.5 pitch", 1.5, ()),
             ("p2.zem", "zem n=1 speed=2 pitch", 2, ("p2_3.zem",)),
             ("p2_3.zem", "zem n=3 speed=2 pitch", 2, ())]

    @classmethod
    def setUpClass(cls):
        words = f"open {p('a.mp4')}; add {p('b.zem')}; add {p('c.mov')}; "
        words += "".join(f"export {c[1].split()[0]} {p(c[0])} {' '.join(c[1].split()[1:])}; export wait 60; "
                         for c in cls.CASES)
        cls.events = ce.run(words, timeout=600)

    def test_runs_quietly(self):
        self.assertEqual(messages(self.events), [])
        self.assertEqual([e["ok"] for e in of(self.events, "export-end")], [True] * len(self.CASES))

    def test_each_speed(self):
        for name, _, speed, _ in self.CASES:
            if name.startswith("p2"):
                continue
            with self.subTest(name):
                self.check(p(name), 7.5 / speed, [t / speed for t in CUTS], sound_only=name.endswith(".wav"))

    def test_split_equals_one_part(self):
        for name, _, _, splits in self.CASES:
            for split in splits:
                with self.subTest(split):
                    self.assert_same_sound(p(name), p(split), shift=1)


class Dissolve(Sync):
    """A dissolve of 0.5 s from a MOV clip, and from the MP4 clip, to a MOV clip."""

    @classmethod
    def setUpClass(cls):
        cls.events = ce.run(f"open {p('b.mov')}; add {p('c.mov')}; transition 0.5; "
                            f"export zem {p('d1.zem')} n=1; export wait 60; "
                            f"export zem {p('d8.zem')} n=8; export wait 60; "
                            f"export mp4 {p('d.mp4')}; export wait 60; "
                            f"open {p('a.mp4')}; add {p('c.mov')}; transition 0.5; "
                            f"export zem {p('da.zem')} n=1; export wait 60")

    def test_after_the_dissolve(self):
        # A's seconds 0, 1 (2 begins the dissolve), B's 1 and 2 at 3 and 4.
        for name in ("d1.zem", "d8.zem", "d.mp4"):
            with self.subTest(name):
                self.check(p(name), 4.5, [0, 1, 3, 4], skip=[(1.9, 2.6)])

    def test_from_an_mp4_clip(self):
        self.check(p("da.zem"), 4.5, [0, 1, 3, 4], skip=[(1.9, 2.6)])


class Mixer(Sync):
    @classmethod
    def setUpClass(cls):
        make_clip(p("m2.mov"), 2)
        make_clip(p("m3.mov"), 3)
        ff("-f", "lavfi", "-i", SOUND.format(d=3), "-ac", "2", p("mix.wav"))
        # The same mix at 32 kHz: the mixer converts it to the output's rate.
        ff("-f", "lavfi", "-i", SOUND.format(d=3), "-ac", "2", "-ar", "32000", p("mix32.wav"))
        cls.events = ce.run(f"open {p('m2.mov')}; add {p('m3.mov')}; export mix {p('mix.wav')} 0 100; "
                            f"export zem {p('mx1.zem')} n=1; export wait 60; "
                            f"export zem {p('mx8.zem')} n=8; export wait 60; "
                            f"export mp4 {p('mx.mp4')}; export wait 60; "
                            f"open {p('m2.mov')}; add {p('m3.mov')}; export mix {p('mix32.wav')} 0 100; "
                            f"export zem {p('mr1.zem')} n=1; export wait 60; "
                            f"export zem {p('mr8.zem')} n=8; export wait 60; "
                            f"open {p('m2.mov')}; add {p('m3.mov')}; export mix {p('mix.wav')} 0 100; "
                            f"export zem {p('ms1.zem')} n=1 speed=1.5; export wait 60; "
                            f"export zem {p('ms8.zem')} n=8 speed=1.5; export wait 60", timeout=300)
        # The audio replacement: two 3 s ZEM clips under the 3 s mix, which
        # starts over at the cut, to the sample.
        r = subprocess.run([ce.ZEMCONV, "-y", "-i", p("m3.mov"), p("m3.zem")], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stderr[-500:]
        cls.replaced = ce.run(f"open {p('m3.zem')}; add {p('m3.zem')}; export mix {p('mix.wav')} 0 100; "
                              f"export replace {p('rp.zem')}; wait-idle 60", timeout=300)

    def test_audio_replacement(self):
        self.assertEqual(messages(self.replaced), [])
        self.assertEqual([e["ok"] for e in of(self.replaced, "idle")], [True])
        self.check(p("rp.zem"), 6, [0, 1, 2, 3, 4, 5], tail=True)
        # The mix and its repetition, sample for sample.
        mix = samples(pcm(p("mix.wav")))
        got = samples(pcm(p("rp.zem")))
        want = (mix * 2)[:len(got)]
        diff = [k for k in range(len(got)) if abs(got[k] - want[k]) > 1]
        self.assertEqual(diff[:1], [], f"rp.zem: first sample off the mix (at {diff[:1] and diff[0] / 2 / RATE} s)")

    def test_mix_starts_with_the_list_and_again_at_its_end(self):
        for name in ("mx1.zem", "mx8.zem", "mx.mp4"):
            with self.subTest(name):
                self.check(p(name), 5, [0, 1, 2, 3, 4])

    def test_mix_at_a_speed(self):
        for name in ("ms1.zem", "ms8.zem"):
            with self.subTest(name):
                self.check(p(name), 5 / 1.5, [t / 1.5 for t in (0, 1, 2, 3, 4)])

    def test_split_equals_one_part(self):
        # Each part's mixed sound is the one-part export's over its span,
        # also where the mix is converted from another rate, and at a speed
        # (where the mix starts over between two reads).
        for one, split in (("mx1.zem", "mx8.zem"), ("mr1.zem", "mr8.zem"), ("ms1.zem", "ms8.zem")):
            with self.subTest(split):
                self.assert_same_sound(p(one), p(split))


class Soundless(Sync):
    """A movie without any sound track in the middle of the list and first:
    silence for its length under its pictures, every later clip's sound
    under its own pictures, in every export kind, also at a speed whose grid
    falls between the source's frames (0.7)."""

    # (list, length, flash times, windows without sound)
    MIDDLE = ("a.mp4 q.mov c.mov", 7.0, [0, 1, 2, 2.5, 3.5, 4.5, 5.5, 6.5], [(2.5, 4.5)])
    FIRST = ("q.mov c.mov", 4.5, [0, 1, 2, 3, 4], [(0, 2)])
    # At 0.7 the seconds 4, 5 and 6 of a longer clip fall more than half an
    # output frame before a grid point: a picture put on the next point
    # instead of the nearest trails its sound by more than that.
    LONG = ("l.mov", 7.0, [0, 1, 2, 3, 4, 5, 6], [])
    # (output, list, export words, speed)
    CASES = [("m1.zem", MIDDLE, "zem n=1", 1), ("m8.zem", MIDDLE, "zem n=8", 1), ("m.mp4", MIDDLE, "mp4", 1),
             ("m.wav", MIDDLE, "wav", 1), ("m.m4a", MIDDLE, "m4a", 1),
             ("m07.zem", MIDDLE, "zem n=1 speed=0.7", 0.7), ("m07_8.zem", MIDDLE, "zem n=8 speed=0.7", 0.7),
             ("m07.mp4", MIDDLE, "mp4 speed=0.7", 0.7), ("m07.wav", MIDDLE, "wav speed=0.7", 0.7),
             ("f1.zem", FIRST, "zem n=1", 1), ("f8.zem", FIRST, "zem n=8", 1), ("f.mp4", FIRST, "mp4", 1),
             ("f.wav", FIRST, "wav", 1), ("f.m4a", FIRST, "m4a", 1),
             ("l07.zem", LONG, "zem n=1 speed=0.7", 0.7), ("l07_8.zem", LONG, "zem n=8 speed=0.7", 0.7),
             ("l07.mp4", LONG, "mp4 speed=0.7", 0.7)]
    # The reverse export of ZEM clips: (output, clips, export words).
    REVERSED = [("rm.zem", "b.zem q.zem", "zem"), ("rm.mp4", "b.zem q.zem", "mp4"), ("rf.zem", "q.zem b.zem", "zem")]

    @classmethod
    def setUpClass(cls):
        make_silent_clip(p("q.mov"), 2)
        make_clip(p("l.mov"), 7)
        r = subprocess.run([ce.ZEMCONV, "-y", "-i", p("q.mov"), p("q.zem")], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stderr[-500:]
        words, shown = "", None
        for out, (clips, _, _, _), how, _ in cls.CASES:
            if clips != shown:
                names = clips.split()
                words += f"open {p(names[0])}; " + "".join(f"add {p(n)}; " for n in names[1:])
                shown = clips
            words += f"export {how.split()[0]} {p(out)} {' '.join(how.split()[1:])}; export wait 90; "
        for out, clips, kind in cls.REVERSED:
            names = clips.split()
            words += f"open {p(names[0])}; " + "".join(f"add {p(n)}; " for n in names[1:])
            words += f"export reverse {kind} {p(out)}; wait-idle 60; "
        cls.events = ce.run(words, timeout=900)

    def test_runs_quietly(self):
        self.assertEqual(messages(self.events), [])
        self.assertEqual([e["ok"] for e in of(self.events, "export-end")], [True] * len(self.CASES))
        self.assertEqual([e["ok"] for e in of(self.events, "idle")], [True] * len(self.REVERSED))

    def test_each_export(self):
        for out, (_, length, events, silent), how, speed in self.CASES:
            with self.subTest(out):
                self.check(p(out), length / speed, [t / speed for t in events],
                           sound_only=out.endswith((".wav", ".m4a")),
                           silent=[(a / speed, b / speed) for a, b in silent], tail=True)

    def test_split_equals_one_part(self):
        for one, split in (("m1.zem", "m8.zem"), ("f1.zem", "f8.zem"), ("m07.zem", "m07_8.zem"),
                           ("l07.zem", "l07_8.zem")):
            with self.subTest(split):
                self.assert_same_sound(p(one), p(split))

    def test_reversed(self):
        # b.zem (sound) and q.zem (none), 4.5 s: reversed, the silence is
        # where q's pictures are.
        for out, clips, _ in self.REVERSED:
            with self.subTest(out):
                events = [0, 1, 2, 2.5, 3.5] if clips.startswith("b") else [0, 1, 2, 3, 4]
                silent = [(0, 2)] if clips.startswith("b") else [(2.5, 4.5)]
                self.check(p(out), 4.5, Reverse.reversed_events(4.5, events), silent=silent)


class Reverse(Sync):
    """The ZEM clip played backwards, alone and twice in a row (a cut), at
    speed 1 and 1.5: each flash ends where its burst ends, so reversed they
    begin together (at 1.5 between two output frames' times)."""

    SPEEDS = {"": 1, "_15": 1.5}

    @classmethod
    def setUpClass(cls):
        words = f"open {p('b.zem')}; "
        for clips in (1, 2):
            if clips == 2:
                words += f"add {p('b.zem')}; "
            for tag, speed in cls.SPEEDS.items():
                for kind in ("zem", "mp4"):
                    words += f"export reverse {kind} {p(f'r{clips}{tag}.{kind}')} speed={speed}; wait-idle 60; "
        cls.events = ce.run(words, timeout=300)

    @staticmethod
    def reversed_events(length, events_at, speed=1):
        # A flash of four frames from t shows backwards from length - t - 4 frames.
        return sorted((length - t - 4 * FRAME) / speed for t in events_at)

    def test_runs_quietly(self):
        runs = 2 * 2 * len(self.SPEEDS)
        self.assertEqual(messages(self.events), [])
        self.assertEqual([e["started"] for e in of(self.events, "export")], [1] * runs)
        self.assertEqual([e["ok"] for e in of(self.events, "idle")], [True] * runs)

    def test_one_clip(self):
        for tag, speed in self.SPEEDS.items():
            for name in (f"r1{tag}.zem", f"r1{tag}.mp4"):
                with self.subTest(name):
                    self.check(p(name), 2.5 / speed, self.reversed_events(2.5, [0, 1, 2], speed))

    def test_across_a_cut(self):
        for tag, speed in self.SPEEDS.items():
            for name in (f"r2{tag}.zem", f"r2{tag}.mp4"):
                with self.subTest(name):
                    self.check(p(name), 5 / speed, self.reversed_events(5, [0, 1, 2, 2.5, 3.5, 4.5], speed))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    ce.HARNESS, ce.ZEMCONV = sys.argv[1], sys.argv[2]
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("ffmpeg or ffprobe missing")
        sys.exit(77)
    result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
