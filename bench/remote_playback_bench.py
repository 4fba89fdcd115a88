#!/usr/bin/env python3
"""Remote playback beside local playback: a 1080p ZEM DCT+ movie (made here
from an ffmpeg test picture by zemconv) played through the harness from the
local disk, then from a second harness process sharing it over loopback
(remote reads). Prints the pictures shown and dropped for each.

usage: remote_playback_bench.py HARNESS ZEMCONV [SECONDS]   (default 60)
"""

import json
import os
import subprocess
import sys
import tempfile

PORT = 55655
FPS = 25


def harness(binary, home, script, raw, timeout):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
    out = subprocess.run([binary, "--home", home, "-c", script], capture_output=True, text=True,
                         timeout=timeout, env=env)
    return [json.loads(x) for x in out.stdout.splitlines() if x.startswith("{")]


def report(label, events):
    opened = next((e for e in events if e.get("event") == "open"), {})
    end = next((e for e in events if e.get("event") == "end"), {})
    total = round(opened.get("all_sec", 0) * FPS)
    shown = end.get("frames", 0)
    print("%-7s back end %s, %dx%d, %d of %d pictures shown, %d dropped, ended %s after %.1f s" %
          (label, opened.get("back_end"), opened.get("width", 0), opened.get("height", 0), shown, total,
           total - shown, end.get("ended"), end.get("waited", 0)))
    return total - shown


def main():
    binary, zemconv = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    with tempfile.TemporaryDirectory() as tmp:
        lib, home_a, home_b = (os.path.join(tmp, n) for n in ("lib", "homeA", "homeB"))
        for d in (lib, home_a, home_b):
            os.makedirs(d)
        src, movie = os.path.join(tmp, "src.mp4"), os.path.join(lib, "hd.zem")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=%d" % FPS, "-f", "lavfi", "-i",
                        "sine=frequency=1000:sample_rate=44100", "-t", str(seconds), "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", src], check=True)
        subprocess.run([zemconv, "-y", "-i", src, "-vcodec", "ZEM3-DCT+", movie], capture_output=True, check=True)
        print("%d s of 1080p ZEM DCT+: %.1f MB" % (seconds, os.path.getsize(movie) / 1e6))
        wait = seconds + 30
        local = harness(binary, home_b, "open %s; play; wait-end %d; quit" % (movie, wait),
                        os.path.join(tmp, "local.raw"), wait + 60)
        stop = os.path.join(tmp, "stop")
        server = subprocess.Popen([binary, "--home", home_a, "-c",
                                   "share %s %d bench; serve %d %s; quit" % (lib, PORT, wait + 120, stop)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        server.stdout.readline()
        try:
            remote = harness(binary, home_b, "logon %d 127.0.0.1; remote-open \\hd.zem; play; wait-end %d; quit" %
                             (PORT, wait), os.path.join(tmp, "remote.raw"), wait + 60)
        finally:
            open(stop, "w").close()
            server.communicate(timeout=60)
        dropped_local = report("local", local)
        dropped_remote = report("remote", remote)
        print("remote drops %s than local" % ("no more" if dropped_remote <= dropped_local else "more"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
