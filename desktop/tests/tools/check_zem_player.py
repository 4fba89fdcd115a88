#!/usr/bin/env python3
"""Screnvo's ZEM server with ZEMPlayer as its client, both on loopback:
screnvo-harness shares a fixture library, zemplayer-harness logs on, lists
it, plays a ZEM movie through remote reads and an MP4 by stream with the
fixture's tone in SDL's disk file, and copies a folder from Screnvo and
back byte for byte.

usage: check_zem_player.py SCRENVO_HARNESS ZEMPLAYER_HARNESS ZEMCONV
Exit 77 when ffmpeg cannot make the clips or the port is taken.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.append(os.path.join(HERE, "..", "..", "..", "player", "tests", "tools"))
from harness_run import Session, check, finish  # noqa: E402  (this folder's)
from check_playback import tone  # noqa: E402
from check_remote_sharing import PORT, client, first, make_clip, port_free, tree  # noqa: E402


def main():
    screnvo, zemplayer, zemconv = sys.argv[1:4]
    if not port_free(PORT):
        print("port %d is taken" % PORT)
        return 77
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory() as tmp:
        lib, home_s, home_p, side_p = (os.path.join(tmp, n) for n in ("lib", "homeS", "homeP", "p"))
        for d in (lib, home_s, home_p, side_p, os.path.join(lib, "movies", "deep"), os.path.join(lib, "inbox")):
            os.makedirs(d, exist_ok=True)
        for rel, secs, hz in (("movies/one.mp4", 1, 500), ("movies/deep/two.mp4", 1, 700), ("play.mp4", 2, 1000)):
            if not make_clip(os.path.join(lib, rel), secs, hz):
                print("ffmpeg cannot make the clips")
                return 77
        zem = os.path.join(lib, "play.zem")
        subprocess.run([zemconv, "-y", "-i", os.path.join(lib, "play.mp4"), "-vcodec", "ZEM2-YV12", "-as", "4", zem],
                       capture_output=True, timeout=120)
        check(os.path.exists(zem), "zemconv made no ZEM movie")

        server = Session(screnvo, home_s, env, timeout_s=30)
        try:
            server.send("load")  # the defaults: community "ZEMPlayer"
            server.until("loaded")
            server.send("set WebServer_LibFolderPath " + lib)
            server.send("set ZEMServer_PortNo %d" % PORT)
            server.send("set ZEMServer_Name Screnvo")
            server.send("zem-start")
            _, ev = server.until("zem-start")
            check(ev is not None and ev.get("ok") is True, "zem-start: %r" % (ev,))

            events = client(zemplayer, home_p, "remote-list \\", env)
            check(first(events, "logon").get("server") == "Screnvo", "no server seen: %r" % first(events, "logon"))
            names = sorted((e["name"], e["dir"]) for e in first(events, "remote-list").get("entries", []))
            check(names == [("inbox", True), ("movies", True), ("play.mp4", False), ("play.zem", False)],
                  "the library's top folder listed as %r" % names)

            for name, back_end in (("play.zem", 0), ("play.mp4", 2)):
                raw = os.path.join(tmp, name + ".raw")
                events = client(zemplayer, home_p, "remote-open \\%s; play; wait-end 30" % name, env, raw)
                opened = first(events, "open")
                check(opened.get("ok") is True and opened.get("back_end") == back_end,
                      "%s: opened as %r" % (name, opened))
                end = first(events, "end")
                check(end.get("frames", 0) > 0, "%s: no picture shown: %r" % (name, end))
                span, hz, peak, _ = tone(raw) if os.path.exists(raw) else (0, 0, 0, True)
                print("%s: back end %r, %d pictures, tone %.2f s at %d Hz" %
                      (name, opened.get("back_end"), end.get("frames", 0), span, hz))
                check(span > 0.2 and abs(hz - 1000) <= 20 and peak > 1000,
                      "%s: the sound is %.2f s at %d Hz (peak %d)" % (name, span, hz, peak))

            events = client(zemplayer, home_p, "copy @\\movies %s; copy %s @\\inbox" %
                            (side_p, os.path.join(side_p, "movies")), env)
            check([e.get("ok") for e in events if e.get("event") == "copy"] == [True, True],
                  "copies: %r" % [e for e in events if e.get("event") == "copy"])
            want = tree(os.path.join(lib, "movies"))
            check(len(want) == 2 and tree(os.path.join(side_p, "movies")) == want, "the copy from Screnvo differs")
            check(tree(os.path.join(lib, "inbox", "movies")) == want, "the copy back to Screnvo differs")
            server.send("zem-stop")
            server.until("zem-stop")
        finally:
            server.close()
    finish()


if __name__ == "__main__":
    sys.exit(main())
