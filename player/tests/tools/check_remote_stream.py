#!/usr/bin/env python3
"""The library server's movie streams as a peer built to the protocol sees
them: a probe speaking the protocol byte by byte against a harness process
sharing a folder with a 1920 x 1080, 25 fps MP4 with sound.

usage: check_remote_stream.py HARNESS [ZEMCONV]   (ZEMCONV unused)
Exit 77 without ffmpeg/ffprobe or when the port is taken.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "library", "remote", "tests", "tools"))
from lib_probe import Peer, signed, utf16  # noqa: E402

PORT = 55655
OPENSTREAM, FRAMERATE, FRAMERATE_FINE, VIDEOFORMAT, STARTPLAY = 528, 512, 800, 576, 592
GETAUDIO, GETVIDEO, GETALLSEC, GETFRAME, STARTENCODE, CLOSESTREAM = 608, 624, 640, 720, 752, 704


class Harness:
    """Harness A sharing `lib` on PORT until the stop file appears."""

    def __init__(self, binary, home, lib):
        self.port = PORT
        self.stop = os.path.join(home, "stop")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen([binary, "--home", home, "-c",
                                      "share %s %d streamer; serve 300 %s; quit" % (lib, PORT, self.stop)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.started = json.loads(self.proc.stdout.readline() or "{}")

    def close(self):
        with open(self.stop, "w"):
            pass
        self.proc.communicate(timeout=60)
        return self.proc.returncode


def main():
    binary = sys.argv[1]
    failures = []

    def check(cond, what):
        print("ok  " if cond else "FAIL", what)
        if not cond:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        lib, home = os.path.join(tmp, "lib"), os.path.join(tmp, "home")
        os.makedirs(lib)
        os.makedirs(home)
        movie = os.path.join(lib, "hd.mp4")
        try:
            made = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=44100", "-t", "4", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", movie],
                                  timeout=180).returncode == 0
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                    "default=nw=1:nk=1", movie], capture_output=True, text=True, timeout=60)
            duration_ms = int(float(probe.stdout.strip()) * 1000)
        except (OSError, subprocess.TimeoutExpired, ValueError):
            made = False
        if not made:
            print("ffmpeg or ffprobe cannot make or read the movie")
            return 77
        server = Harness(binary, home, lib)
        if server.started.get("ok") is not True:
            print("the harness cannot share on port %d: %r" % (PORT, server.started))
            server.close()
            return 77
        try:
            peer = Peer(server)
            path = utf16("\\hd.mp4")
            v, data = peer.request(OPENSTREAM, path, timeout=10)
            flags, h = struct.unpack("<iI", data)
            check(flags == 3, "OPENSTREAM answers flags 3 and a handle (%d, %d)" % (flags, h))

            peer.send_message(FRAMERATE, path)
            fine = peer.reply(FRAMERATE_FINE, 10)
            coarse = peer.reply(FRAMERATE + 1, 10)
            check(fine == (40000, None) and coarse == (40, None),
                  "FRAMERATE answers 800 with 40000, then 513 with 40: %r %r" % (fine, coarse))

            r = peer.request(STARTENCODE, struct.pack("<IIII", h, 2, 3, 2), timeout=10)
            check(r == (0, None), "STARTENCODE {h, 2, 3, 2} answers V 0: %r" % (r,))
            v, data = peer.request(VIDEOFORMAT, value=h, timeout=10)
            width, height = struct.unpack_from("<ii", data, 8)
            check((width, height) == (852, 480), "VIDEOFORMAT reports %d x %d" % (width, height))

            r = peer.request(STARTPLAY, struct.pack("<II", h, 100), timeout=10)
            check(r == (1, None), "STARTPLAY {h, 100} answers 1: %r" % (r,))

            r = peer.request(GETVIDEO, struct.pack("<II", h, 0x100000), timeout=10)
            head = peer.datagrams[0] if peer.datagrams else {}
            # {u32 ms; u32 key flag; u32 chunk size; chunk {u32 method; u32 length word; ...}}
            ok = r is not None and r[1] is not None and len(r[1]) >= 20
            key, size, _, word = struct.unpack_from("<IIII", r[1], 4) if ok else (0, 0, 0, 0)
            check(ok and head.get("from") == 2 and key == 1 and size == len(r[1]) - 12 and word & 0x20000000 != 0,
                  "the first 625 comes from user 2, key flag 1, chunk length word 0x%08x" % word)

            r = peer.request(GETAUDIO, struct.pack("<III", h, 32768, 1), timeout=10)
            head = peer.datagrams[0] if peer.datagrams else {}
            check(r is not None and head.get("from") == 1 and r[1] is not None and len(r[1]) == 8 + 8200,
                  "GETAUDIO {h, 32768, 1}: 609 from user 1 with %s bytes" % (len(r[1]) if r and r[1] else None))

            v, _ = peer.request(GETALLSEC, value=h, timeout=10)
            check(v == duration_ms, "GETALLSEC %d ms, ffprobe %d ms" % (v, duration_ms))

            v, data = peer.request(GETFRAME, struct.pack("<III", h, 16, 16), timeout=10)
            check(data is not None and len(data) == v and v > 0, "GETFRAME 16 x 16 of the 1080p stream: %r bytes" % v)
            v, data = peer.request(GETFRAME, struct.pack("<III", h, 100000, 100000), timeout=10)
            check(data is None, "GETFRAME 100000 x 100000 is refused: %r" % v)

            r = peer.request(CLOSESTREAM, value=h, timeout=10)
            check(r == (0, None), "CLOSESTREAM answers V 0")
            peer.close()
        finally:
            check(server.close() == 0, "the harness ends cleanly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
