#!/usr/bin/env python3
"""Two harness processes share a library over loopback: A serves a fixture
folder, B logs on, lists A's top folder, plays A's ZEM movie through remote
reads (back end 0) and an MP4 by stream (back end 2) with sound in SDL's
disk file, copies a folder from A and back byte for byte, and moves a folder
to A answering no for the two files A already has (they stay on B).

usage: check_remote_sharing.py HARNESS ZEMCONV
Exit 77 when ffmpeg cannot make the clips or the port is taken.
"""

import hashlib
import os
import subprocess
import sys
import tempfile

from check_playback import tone
from peer_share import PORT, Server, client, first, port_free


def make_clip(path, seconds, hz, pattern="testsrc2"):
    cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y",
           "-f", "lavfi", "-i", "%s=size=160x120:rate=25" % pattern,
           "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=44100" % hz,
           "-t", str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-ac", "2", path]
    try:
        return subprocess.run(cmd, timeout=120).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def tree(root):
    """Relative path -> SHA-256 of every file below root."""
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def main():
    harness, zemconv = sys.argv[1], sys.argv[2]
    if not port_free(PORT):
        print("port %d is taken" % PORT)
        return 77
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)
            print("FAIL:", what)

    with tempfile.TemporaryDirectory() as tmp:
        lib = os.path.join(tmp, "lib")
        home_a, home_b, side_b = (os.path.join(tmp, n) for n in ("homeA", "homeB", "b"))
        for d in (lib, home_a, home_b, side_b, os.path.join(lib, "movies", "deep"), os.path.join(lib, "inbox"),
                  os.path.join(lib, "inbox", "moveme"), os.path.join(side_b, "moveme")):
            os.makedirs(d, exist_ok=True)
        clips = [("movies/one.mp4", 1, 500), ("movies/two.mp4", 1, 700), ("movies/deep/three.mp4", 1, 900),
                 ("inbox/moveme/keep1.mp4", 1, 300), ("inbox/moveme/keep2.mp4", 1, 400), ("play.mp4", 2, 1000)]
        for rel, secs, hz in clips:
            if not make_clip(os.path.join(lib, rel), secs, hz):
                print("ffmpeg cannot make the clips")
                return 77
        # B's folder to move: two names A has (other bytes) and one it has not.
        for rel, hz in (("keep1.mp4", 1100), ("keep2.mp4", 1200), ("new.mp4", 1300)):
            make_clip(os.path.join(side_b, "moveme", rel), 1, hz, "testsrc")
        zem = os.path.join(lib, "play.zem")
        subprocess.run([zemconv, "-y", "-i", os.path.join(lib, "play.mp4"), "-vcodec", "ZEM2-YV12", "-as", "4", zem],
                       capture_output=True, timeout=120)
        check(os.path.exists(zem), "zemconv made no ZEM movie")
        a_moveme = tree(os.path.join(lib, "inbox", "moveme"))
        b_moveme = tree(os.path.join(side_b, "moveme"))

        server = Server(harness, home_a, lib, env)
        check(server.started.get("ok") is True, "A did not start sharing: %r" % server.started)
        try:
            # The listing of A's top folder.
            events = client(harness, home_b, "remote-list \\", env)
            check(first(events, "logon").get("server") == "libA", "B sees no server: %r" % first(events, "logon"))
            names = sorted((e["name"], e["dir"]) for e in first(events, "remote-list").get("entries", []))
            check(names == [("inbox", True), ("movies", True), ("play.mp4", False), ("play.zem", False)],
                  "A's top folder listed as %r" % names)

            # Playing: the ZEM movie through remote reads, the MP4 through the
            # peer's stream; each with its tone in the disk file.
            for name, back_end in (("play.zem", 0), ("play.mp4", 2)):
                raw = os.path.join(tmp, name + ".raw")
                events = client(harness, home_b, "remote-open \\%s; play; wait-end 30" % name, env, raw)
                opened = first(events, "open")
                check(opened.get("ok") is True and opened.get("back_end") == back_end,
                      "%s: opened as %r" % (name, opened))
                end = first(events, "end")
                check(end.get("frames", 0) > 0, "%s: no picture shown: %r" % (name, end))
                # Playback ends by itself at the movie's end, without a play error.
                timer = end.get("timer") or {}
                check(end.get("ended") is True and timer.get("at_end") is True and timer.get("error") is False,
                      "%s: did not end by itself: %r" % (name, end))
                span, hz, peak, _ = tone(raw) if os.path.exists(raw) else (0, 0, 0, True)
                print("%s: back end %r, %d pictures, tone %.2f s at %d Hz" %
                      (name, opened.get("back_end"), end.get("frames", 0), span, hz))
                check(span > 0.2 and abs(hz - 1000) <= 20 and peak > 1000,
                      "%s: the sound is %.2f s at %d Hz (peak %d)" % (name, span, hz, peak))

            # Copy A -> B and back to A's inbox: the same bytes both ways.
            events = client(harness, home_b, "copy @\\movies %s; copy %s @\\inbox" %
                            (side_b, os.path.join(side_b, "movies")), env)
            check([e.get("ok") for e in events if e.get("event") == "copy"] == [True, True],
                  "copies: %r" % [e for e in events if e.get("event") == "copy"])
            want = tree(os.path.join(lib, "movies"))
            check(len(want) == 3 and tree(os.path.join(side_b, "movies")) == want, "the copy to B differs")
            check(tree(os.path.join(lib, "inbox", "movies")) == want, "the copy back to A differs")

            # Move to A, answering no for the two files A has.
            events = client(harness, home_b, "answers 0 0; move %s @\\inbox" % os.path.join(side_b, "moveme"), env)
            check(first(events, "move").get("ok") is True, "move: %r" % first(events, "move"))
            asked = [e["args"] for e in events if e.get("method") == "ShowMessageBox"]
            check(len(asked) == 2 and all("上書き" in a for a in asked), "move asked %r" % asked)
            check(tree(os.path.join(side_b, "moveme")) == {k: b_moveme[k] for k in ("keep1.mp4", "keep2.mp4")},
                  "B keeps %r" % sorted(tree(os.path.join(side_b, "moveme"))))
            want_a = dict(a_moveme, **{"new.mp4": b_moveme["new.mp4"]})
            check(tree(os.path.join(lib, "inbox", "moveme")) == want_a,
                  "A's folder after the move: %r" % sorted(tree(os.path.join(lib, "inbox", "moveme"))))
        finally:
            check(server.close() == 0, "A did not end cleanly")

    print("FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
