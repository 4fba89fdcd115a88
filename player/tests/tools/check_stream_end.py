#!/usr/bin/env python3
"""The end of a movie streamed from a peer, over loopback: harness A shares
a 2 s MP4 with a 1 kHz tone, harness B plays it by stream (back end 2) into
SDL's disk driver. Its sound must come out whole, the last partial block
included, and playback must stop at the end about as soon as a local play
does, not seconds later.

usage: check_stream_end.py HARNESS
Exit 77 when ffmpeg cannot make the clip or the port is taken.
"""

import os
import sys
import tempfile

from check_remote_sharing import make_clip
from check_zem_sound import RATE, analyse
from peer_share import PORT, Server, client, first, port_free

SECONDS = 2.0
# A local play of the same clip stops well within this after the length
# (the position timer's period, the drain of the output); the stream used
# to take 2.5 s more, waiting on the peer's time-outs.
STOP_BOUND = 1.5


def main():
    harness = sys.argv[1]
    if not port_free(PORT):
        print("port %d is taken" % PORT)
        return 77
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        lib, home_a, home_b = (os.path.join(tmp, n) for n in ("lib", "homeA", "homeB"))
        for d in (lib, home_a, home_b):
            os.makedirs(d)
        clip = os.path.join(lib, "play.mp4")
        if not make_clip(clip, SECONDS, 1000):
            print("ffmpeg cannot make the clip")
            return 77
        raw = os.path.join(tmp, "out.raw")
        server = Server(harness, home_a, lib, env)
        if server.started.get("ok") is not True:
            print("A cannot share on port %d: %r" % (PORT, server.started))
            server.close()
            return 77
        try:
            events = client(harness, home_b, "remote-open \\play.mp4; play; wait-end 30", env, raw)
            opened = first(events, "open")
            end = first(events, "end")
            timer = end.get("timer") or {}
            with open(raw, "rb") as f:
                import array
                samples = array.array("h")
                samples.frombytes(f.read())
            got, gaps, _ = analyse(samples)
            late = end.get("waited", 0) - SECONDS
            print("stream: back end %r, %.3f s of tone of %.1f, gaps %r, stopped %.2f s after the length" %
                  (opened.get("back_end"), got, SECONDS, gaps, late))
            if opened.get("back_end") != 2:
                failures.append("not played by stream: %r" % opened)
            if not end.get("ended") or not timer.get("at_end") or timer.get("error"):
                failures.append("did not end by itself at the end: %r" % end)
            if got < SECONDS - 0.05:
                failures.append("%.3f s of tone, not %.1f: the end of the sound is lost" % (got, SECONDS))
            if gaps:
                failures.append("silent 10 ms in the tone at %r" % gaps)
            if late > STOP_BOUND:
                failures.append("stopped %.2f s after the movie's length" % late)
        finally:
            if server.close() != 0:
                failures.append("A did not end cleanly")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
