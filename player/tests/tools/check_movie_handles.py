#!/usr/bin/env python3
"""Checks the movie handle layer through zemplayer-harness against ffprobe
and ffmpeg on movies that ffmpeg makes here.

  probe:       open result, length, size, FourCC, frame period and sound
               format of each movie agree with ffprobe
  decode-play: a 4 s, 25 fps clip played at speeds 1 and 2 gives all 100
               pictures, none before (time - 0.03 s) / speed; the times go on
               across a stop and a new start; the PCM of a mono and a stereo
               file equals ffmpeg's decoding within 1 LSB

usage: check_movie_handles.py HARNESS probe|decode-play
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HARNESS, PART = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, stdin=subprocess.DEVNULL, timeout=120)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", path],
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return json.loads(out)


def harness(home, script):
    proc = subprocess.run([HARNESS, "--home", home, "-c", script], capture_output=True, text=True, timeout=120)
    check(proc.returncode == 0, "harness exit status %d for %r" % (proc.returncode, script))
    return [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]


def make_movies(d):
    at = lambda n: os.path.join(d, n)
    sine = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"]
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", *sine, "-t", "4", "-c:v", "libx264", "-preset",
           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", at("clip.mp4"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", *sine, "-t", "2", "-c:v", "mjpeg", "-c:a",
           "pcm_s16le", "-ac", "2", at("mjpeg.mov"))
    ffmpeg(*sine, "-t", "2", "-ac", "2", "-c:a", "aac", at("sound.m4a"))
    ffmpeg(*sine, "-t", "2", "-ac", "2", "-c:a", "libmp3lame", at("sound.mp3"))
    ffmpeg(*sine, "-t", "1.5", "-ac", "1", "-c:a", "pcm_s16le", at("mono.wav"))
    ffmpeg(*sine, "-t", "1.5", "-ac", "2", "-c:a", "pcm_s16le", at("stereo.wav"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x96:rate=25", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast",
           "-pix_fmt", "yuv420p", at("flat.mp4"))
    ffmpeg("-i", at("flat.mp4"), "-c", "copy", "-metadata:s:v", "rotate=90", at("rot90.mp4"))
    ffmpeg(*sine, "-t", "1", "-af", "aformat=channel_layouts=5.1", "-c:a", "aac", at("surround.m4a"))
    with open(at("text.mp4"), "w") as f:
        f.write("this is no movie\n")
    with open(at("noise.mp4"), "wb") as f:
        f.write(bytes((i * 7919 + 13) % 251 for i in range(1000)))
    with open(at("clip.mp4"), "rb") as f:
        data = f.read()
    with open(at("half.mp4"), "wb") as f:
        f.write(data[: len(data) // 2])


def check_probe(d, home):
    movies = ["clip.mp4", "mjpeg.mov", "sound.m4a", "sound.mp3", "mono.wav", "rot90.mp4", "surround.m4a"]
    events = harness(home, "; ".join("probe " + os.path.join(d, m) for m in movies))
    got = {os.path.basename(e["file"]): e for e in events if e.get("event") == "probe"}
    for m in movies:
        e = got.get(m)
        check(e is not None, "no probe line for " + m)
        if e is None:
            continue
        info = ffprobe(os.path.join(d, m))
        video = [s for s in info["streams"] if s["codec_type"] == "video"]
        audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
        check(abs(e["length"] - float(info["format"]["duration"])) <= 0.001,
              "%s: length %s, ffprobe %s" % (m, e["length"], info["format"]["duration"]))
        if video:
            v = video[0]
            rotated = any(abs(int(sd.get("rotation", 0))) in (90, 270) for sd in v.get("side_data_list", []))
            w, h = (v["height"], v["width"]) if rotated else (v["width"], v["height"])
            check((e["width"], e["height"]) == (w, h), "%s: size %sx%s, want %sx%s" % (m, e["width"], e["height"], w, h))
            num, den = (int(x) for x in v["avg_frame_rate"].split("/"))
            check(abs(e["period"] - den / num) < 1e-9, "%s: period %s" % (m, e["period"]))
            check(e["open"] == (3 if audio else 1), "%s: open %s" % (m, e["open"]))
            check(e["fourcc"] == "", "%s: FourCC %r" % (m, e["fourcc"]))
        else:
            check(e["open"] == 3, "%s: sound only opens with the still (3), got %s" % (m, e["open"]))
            check((e["width"], e["height"], e["fourcc"]) == (640, 360, "----"),
                  "%s: still %sx%s %r" % (m, e["width"], e["height"], e["fourcc"]))
            check(e["period"] == 0.0, "%s: period %s without a picture track" % (m, e["period"]))
        if audio:
            a = audio[0]
            check(e["audio"]["rate"] == int(a["sample_rate"]), "%s: rate %s" % (m, e["audio"]["rate"]))
            check(e["audio"]["channels"] == min(2, a["channels"]), "%s: channels %s" % (m, e["audio"]["channels"]))
            check(e["audio"]["source_channels"] == a["channels"], "%s: source channels" % m)
            check(e["audio"]["bits"] == 16, "%s: bits %s" % (m, e["audio"]["bits"]))
    for bad in ["text.mp4", "noise.mp4", "missing.mp4"]:
        events = harness(home, "probe " + os.path.join(d, bad))
        opened = [e["open"] for e in events if e.get("event") == "probe"]
        check(opened == [-1], "%s: open %s" % (bad, opened))
    events = harness(home, "probe " + os.path.join(d, "half.mp4"))
    check(any(e.get("event") == "probe" for e in events), "half.mp4: no answer")


def pcm_of(path, rate, channels):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ar", str(rate), "-ac", str(channels),
                           "-"], capture_output=True, check=True, timeout=60).stdout


def check_decode_play(d, home):
    clip = os.path.join(d, "clip.mp4")
    for speed in (1.0, 2.0):
        events = harness(home, "decode-play %s --speed %s" % (clip, speed))
        frames = [e for e in events if e.get("event") == "frame"]
        check(len(frames) == 100, "speed %s: %d pictures" % (speed, len(frames)))
        early = [f for f in frames if f["at"] < (f["time"] - 0.03) / speed]
        check(not early, "speed %s: pictures before their time: %s" % (speed, early[:3]))
    events = harness(home, "decode-play %s --speed 4 --restart-after 40" % clip)
    times = [e["time"] for e in events if e.get("event") == "frame"]
    check(times == sorted(times) and times and abs(times[-1] - 3.96) < 1e-6 and len(times) >= 100,
          "times across a stop and a new start: %s" % times[35:45])
    for name, channels in (("mono.wav", 1), ("stereo.wav", 2), ("sound.m4a", 2)):
        out = os.path.join(d, name + ".pcm")
        harness(home, "decode-play %s --speed 8 --pcm %s" % (os.path.join(d, name), out))
        with open(out, "rb") as f:
            ours = f.read()
        ref = pcm_of(os.path.join(d, name), 44100, channels)
        # The reader cuts an AAC track's padding at its edited end; the ffmpeg
        # tool keeps up to one frame of it.
        slack = 1024 * 2 * channels if name.endswith(".m4a") else 0
        check(0 <= len(ref) - len(ours) <= slack, "%s: %d PCM bytes, ffmpeg %d" % (name, len(ours), len(ref)))
        n = min(len(ours), len(ref)) // 2
        a = struct.unpack("<%dh" % n, ours[: 2 * n])
        b = struct.unpack("<%dh" % n, ref[: 2 * n])
        worst = max((abs(x - y) for x, y in zip(a, b)), default=0)
        check(worst <= 1, "%s: PCM differs from ffmpeg's by %d" % (name, worst))


def main():
    with tempfile.TemporaryDirectory() as d:
        home = os.path.join(d, "home")
        os.mkdir(home)
        make_movies(d)
        if PART == "probe":
            check_probe(d, home)
        else:
            check_decode_play(d, home)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
