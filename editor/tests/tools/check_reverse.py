#!/usr/bin/env python3
"""The reverse export through zemcut-harness (offscreen): the marked range
of a numbered ZEM clip played backwards into an MP4 file (H.264 and AAC,
one frame per source frame of the range) and into a ZEM file at speed 2
with the pitch kept; a kind or option the verb does not know is a usage
error. Skipped (77) without ffprobe.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_dialogs import HARNESS, check, of, run  # noqa: E402  (the same harness runner)


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                        "stream=codec_type,codec_name,nb_read_frames", "-of", "csv=p=0", path],
                       capture_output=True, text=True, timeout=60)
    return sorted(tuple(line.split(",")) for line in r.stdout.split())


def main():
    if not shutil.which("ffprobe"):
        return 77
    home = tempfile.mkdtemp(prefix="zemcut-reverse-")
    try:
        clip = os.path.join(home, "in.zem")
        mp4 = os.path.join(home, "out.mp4")
        zem = os.path.join(home, "out.zem")
        ev = run(home, f"launch; write-zem {clip} 50 440; open {clip}; bar mark 0 0.4; bar mark 1 1.6; "
                 f"export reverse mp4 {mp4}; wait-idle 60; export reverse zem {zem} speed=2 pitch; wait-idle 60; quit")
        check([e["started"] for e in of(ev, "export")] == [1, 1], "both exports started", ev)
        check(all(e["ok"] for e in of(ev, "idle")), "both exports ended", ev)
        streams = probe(mp4)
        check(("h264", "video", "30") in [(s[0], s[1], s[2]) for s in streams if len(s) == 3] and
              any(s[:2] == ("aac", "audio") for s in streams), f"MP4 of 30 frames with sound: {streams}", ev)
        check(os.path.getsize(zem) > 0, "the ZEM output was written", ev)

        for bad in (f"export reverse avi {zem}", f"export reverse zem {zem} speed=0", f"export reverse mp4 {mp4} fast"):
            r = subprocess.run([HARNESS, "--home", home, "-c", "launch; " + bad + "; quit"], capture_output=True,
                               text=True, timeout=60)
            check(r.returncode == 2, f"usage error for {bad!r}: exit {r.returncode}", [])
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("check_reverse: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
