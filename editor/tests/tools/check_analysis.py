#!/usr/bin/env python3
"""Analysis files through the harness (offscreen).

A 60 s clip with a full-scale square wave is measured between marks 10 and
50: four parts of 10 s laid end to end, a ".zeaa" file with the header and
values read back with struct. A white 320 x 240 clip gives 58,752,000 per
frame in a ".zeav" file. The viewer opens the sound file with its title and
information lines and refuses a file with fewer values than it claims. A
file in a folder that does not exist is reported. Skipped (77) without
ffmpeg.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HARNESS = sys.argv[1]
SQUARE = "aevalsrc='if(lt(mod(t*50,1),0.5),1,-1)|if(lt(mod(t*50,1),0.5),1,-1)':s=44100:d=60"


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=120)


def read_ana(path):
    with open(path, "rb") as f:
        data = f.read()
    kind, frate, start, period, n, largest = struct.unpack_from("<idddIq", data, 0)
    values = list(struct.unpack_from("<%dQ" % n, data, 40)) if len(data) >= 40 + 8 * n else None
    return dict(type=kind, frate=frate, start=start, period=period, n=n, largest=largest, values=values,
                size=len(data))


def run(root, script):
    r = subprocess.run([HARNESS, "--home", root, "-c", script], capture_output=True, text=True, timeout=300)
    check(r.returncode == 0, f"exit {r.returncode}\n{r.stdout}\n{r.stderr}")
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]


def main():
    if not shutil.which("ffmpeg"):
        return 77
    root = tempfile.mkdtemp(prefix="zemcut-analysis-")
    try:
        square = os.path.join(root, "square.mov")
        ffmpeg("-f", "lavfi", "-i", "color=c=gray:s=64x48:r=10:d=60", "-f", "lavfi", "-i", SQUARE,
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-t", "60", square)
        white = os.path.join(root, "white.mp4")
        ffmpeg("-f", "lavfi", "-i", "color=c=white:s=320x240:r=10:d=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
               white)
        zeaa = os.path.join(root, "sound.zeaa")
        short = os.path.join(root, "short.zeaa")
        with open(zeaa + ".tmp", "wb") as f:  # a stale name beside the target changes nothing
            f.write(b"x")
        with open(short, "wb") as f:
            f.write(struct.pack("<idddIq", 0, 10.0, 0.0, 1.0, 10, 32768) + struct.pack("<9Q", *([1] * 9)))
        missing = os.path.join(root, "no", "such", "x.zeaa")
        events = run(root, f"launch; open {square}; sync; bar mark 0 10; bar mark 1 50; "
                           f"export ana-audio {zeaa}; wait-idle; viewer {zeaa}; viewer {short}; wait 600; "
                           f"bar mark 0 1; bar mark 1 2; export ana-audio {missing}; wait-idle; wait 600; quit")
        exports = [e for e in events if e.get("ev") == "export"]
        check(len(exports) == 2 and exports[0]["started"], f"exports {exports}")
        parts = [[round(a, 6), round(b, 6)] for a, b in exports[0]["parts"]]
        check(parts == [[10, 20], [20, 30], [30, 40], [40, 50]], f"parts {parts}")
        a = read_ana(zeaa)
        check((a["type"], a["frate"], a["start"], a["period"], a["largest"]) == (0, 10.0, 10.0, 40.0, 32768),
              f"sound header {a}")
        check(396 <= a["n"] <= 400 and a["size"] == 40 + 8 * a["n"], f"sound count {a['n']} size {a['size']}")
        check(all(v in (32767, 32768) for v in a["values"]), "square wave peaks")
        viewers = [e for e in events if e.get("ev") == "viewer"]
        check(len(viewers) == 2, f"viewers {viewers}")
        check(viewers[0]["ok"] and viewers[0]["title"] == "分析情報 [音声] - sound.zeaa", f"viewer {viewers[0]}")
        check(viewers[0]["all"] == "データ: 00:00:10 - 00:00:50", f"data line {viewers[0]}")
        check(viewers[0]["disp"] == "表示: 00:00:10 - 00:00:50", f"shown line {viewers[0]}")
        check(viewers[0]["point"] == "指定: 00:00:10", f"point line {viewers[0]}")
        check(not viewers[1]["ok"], f"short file refused {viewers[1]}")
        text = json.dumps(events, ensure_ascii=False)
        check("分析情報ファイルのオーブに失敗しました" in text, "opening message shown")
        check("書き込みに失敗しました" in text, "write failure shown")
        check(not os.path.exists(missing), "nothing written")

        zeav = os.path.join(root, "white.zeav")
        events = run(root, f"launch; open {white}; sync; export ana-video {zeav}; wait-idle; quit")
        v = read_ana(zeav)
        check((v["type"], v["frate"], v["largest"]) == (1, 10.0, 58752000), f"picture header {v}")
        check(v["n"] >= 18 and all(x == 58752000 for x in v["values"]), f"white sums {v['values'][:5]}")
        print("ok")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
