#!/usr/bin/env python3
"""The lossless cut and the audio replacement export through zemcut-harness
(offscreen), checked with ffprobe and ffmpeg as another reader would see
the files.

Cut at 1.3 s and 3.3 s of a numbered 25 fps clip with PCM sound: from the
first key frame on, the output's video packets are the source's (md5 of
each packet); the sound is the source's PCM from the sample at 1.3 s, then
silence. The replacement with an empty mixer: the same picture packets and
a silent sound track. Skipped (77) without ffprobe and ffmpeg.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_dialogs import check, of, run  # noqa: E402  (the same harness runner)

RATE = 44100
FPS = 25


def packets(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_packets", "-show_data_hash", "md5",
                        "-of", "compact=p=0:nk=0", path], capture_output=True, text=True, check=True)
    out = []
    for line in r.stdout.splitlines():
        fields = dict(kv.split("=", 1) for kv in line.split("|") if "=" in kv)
        if int(fields.get("size", "0")) > 0:
            out.append((fields.get("flags", "").startswith("K"), fields.get("data_hash")))
    return out


def pcm(path, work):
    dst = os.path.join(work, os.path.basename(path) + ".pcm")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a", "-c:a", "pcm_s16le", "-f",
                    "s16le", dst], check=True)
    with open(dst, "rb") as f:
        return f.read()


def main():
    if not shutil.which("ffprobe") or not shutil.which("ffmpeg"):
        print("ffprobe or ffmpeg missing")
        return 77
    home = tempfile.mkdtemp(prefix="zemcut-cut-")
    try:
        src = os.path.join(home, "src.zem")
        cut = os.path.join(home, "cut.zem")
        replaced = os.path.join(home, "replaced.zem")
        ev = run(home, f"launch; write-zem {src} 100 440; add {src}; sync; bar mark 0 1.3; bar mark 1 3.3; "
                 f"export cut {cut}; wait-idle 60; export replace {replaced}; wait-idle 60; quit")
        check(all(e["started"] for e in of(ev, "export")) and len(of(ev, "export")) == 2, "both exports started", ev)
        check(all(e["ok"] for e in of(ev, "idle")), "both exports ended", ev)

        source = packets(src)
        first = 32  # the frame holding 1.3 s
        key = next(k for k in range(first + 1, len(source)) if source[k][0])
        end = 82  # the frame holding 3.3 s, not copied
        for name, path, last in (("cut", cut, end), ("replacement", replaced, end + 1)):
            out = packets(path)
            check(out[0][0], f"the {name} starts with a key frame", ev)
            got = [h for _, h in out[key - first:last - first]]
            want = [h for _, h in source[key:last]]
            check(got == want, f"the {name}'s packets from the first key frame are the source's", ev)

        src_pcm = pcm(src, home)
        cut_pcm = pcm(cut, home)
        start = int(1.3 * RATE) * 4
        stop = end * (RATE // FPS) * 4  # the sound chunk holding 3.3 s, not copied
        check(cut_pcm[:stop - start] == src_pcm[start:stop], "the cut's sound is the source's from 1.3 s", ev)
        check(not any(cut_pcm[stop - start:]), "then silence", ev)
        check(abs(len(cut_pcm) / 4 / RATE - (end - first) / FPS) <= 4096 / RATE, "as long as the picture", ev)
        rep_pcm = pcm(replaced, home)
        check(len(rep_pcm) > 0 and not any(rep_pcm), "an empty mixer gives a silent track", ev)
        print("ok")
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
