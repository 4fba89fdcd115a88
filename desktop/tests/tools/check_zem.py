#!/usr/bin/env python3
"""The ZEM server of screnvo-harness on loopback, probed byte by byte as a
ZEMPlayer peer would: the library probe's cases (with the same answers as
the player's server), then Screnvo's own: folder names, the remote sleep
with a stub command and its logon guard.

    check_zem.py SCRENVO_HARNESS
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "library", "remote", "tests", "tools"))
sys.path.insert(0, HERE)
import lib_probe  # noqa: E402
from harness_run import Session, check, finish  # noqa: E402
from lib_probe import GETDIR, STAT, Peer, utf16  # noqa: E402
from peer_probe import Probe, expect  # noqa: E402

SLEEP = 0x310
# The probe's cases that need nothing of the server process itself.
# The abuse check reads the server process's memory: it runs against the
# library server's own process (the same server code), not this harness.
PROBE_CASES = [n for n in sorted(lib_probe.CASES) if n not in lib_probe.LIMITS and n != "abuse"]


class Port:
    """What the probe peers need of a server: its port."""

    def __init__(self, port):
        self.port = port


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_library(root):
    lib = tempfile.mkdtemp(prefix="lib_", dir=root)
    lib_probe.fill_library(lib)
    with open(os.path.join(lib, "sub", "inner.txt"), "wb") as f:
        f.write(b"inner")
    return lib


def start(session, lib):
    session.send("set WebServer_LibFolderPath " + lib)
    session.send("set ZEMServer_PortNo %d" % free_udp_port())
    session.send("zem-start")
    _, ev = session.until("zem-start")
    expect(ev is not None and ev["ok"], "zem-start succeeds: %r" % (ev,))
    return Port(ev["port"])


def stop(session):
    session.send("zem-stop")
    session.until("zem-stop")


def names(data):
    count = struct.unpack_from("<I", data)[0]
    out, at = [], 4
    for _ in range(count):
        n = struct.unpack_from("<I", data, at)[0]
        out.append(data[at + 4:at + 4 + n].decode("utf-16-le"))
        at += 4 + n + 12
    return sorted(out)


def case_folder_names(peer, lib):
    a = peer.request(GETDIR, utf16("\\sub\\"))
    b = peer.request(GETDIR, utf16("\\sub"))
    expect(a is not None and b is not None and names(a[1]) == names(b[1]) == ["inner.txt"],
           "\\sub\\ names the same folder as \\sub")
    r = peer.request(GETDIR, utf16("\\missing"))
    expect(r is not None and r[1] == b"\0\0\0\0", "GETDIR of a missing folder answers {0}")


FRAMERATE, OPENSTREAM, VIDEOFORMAT, STARTPLAY = 0x200, 0x210, 0x240, 0x250
GETAUDIO, GETVIDEO, CURSEC, STOPPLAY, SEEKTO, CLOSESTREAM, STARTENCODE = 0x260, 0x270, 0x290, 0x2a0, 0x2b0, 0x2c0, 0x2f0


def make_movies(lib):
    """An 8 s 30 fps movie with sound, a 2 s 25 fps one without and an 8 s
    10 fps one with sound; False without ffmpeg."""
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        return False
    common = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    runs = [["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-f", "lavfi", "-i",
             "sine=frequency=1000:sample_rate=44100", "-t", "8", *common, "-c:a", "aac", "-ac", "2", "m30.mp4"],
            ["-f", "lavfi", "-i", "testsrc=size=160x96:rate=25", "-t", "2", *common, "m25.mp4"],
            ["-f", "lavfi", "-i", "testsrc=size=160x96:rate=10", "-f", "lavfi", "-i",
             "sine=frequency=1000:sample_rate=44100", "-t", "8", *common, "-c:a", "aac", "-ac", "2", "m10.mp4"]]
    for args in runs:
        args[-1] = os.path.join(lib, args[-1])
        if subprocess.run([ffmpeg, "-loglevel", "error", "-y", *args]).returncode != 0:
            return False
    return True


def frame_rate(peer, path):
    peer.send_message(FRAMERATE, utf16(path))
    peer.msg += 1
    return peer.reply(800, 5), peer.reply(FRAMERATE + 1, 5)


def case_streams(peer, lib):
    if not make_movies(lib):
        print("skip streams: no ffmpeg")
        return
    expect(frame_rate(peer, "\\m30.mp4") == ((33333, None), (0, None)), "FRAMERATE of 30 fps: 33,333 then 0")
    expect(frame_rate(peer, "\\m25.mp4") == ((40000, None), (40, None)), "FRAMERATE of 25 fps: 40,000 then 40")
    v, data = peer.request(OPENSTREAM, utf16("\\m30.mp4"))
    flags, h = struct.unpack("<II", data)
    expect(flags == 3, "the movie streams with pictures and sound")
    r = peer.request(GETVIDEO, struct.pack("<II", h, 1 << 20))
    expect(r == (0, None), "GETVIDEO before play answers value 0: %r" % (r,))
    expect(peer.request(STARTENCODE, struct.pack("<IIII", h, 2, 3, 2)) == (0, None), "STARTENCODE answers 0")
    v, data = peer.request(VIDEOFORMAT, value=h)
    expect(struct.unpack_from("<i", data, 12)[0] == 480, "VIDEOFORMAT then reports 480 lines")
    # The play speed on a small movie of few frames, which the peer below
    # takes as fast as they come on any machine.
    peer.request(CLOSESTREAM, value=h)
    v, data = peer.request(OPENSTREAM, utf16("\\m10.mp4"))
    h = struct.unpack("<II", data)[1]
    peer.request(STARTENCODE, struct.pack("<IIII", h, 2, 0, 0))
    for speed, start in ((None, None), (150, 0)):
        if start is not None:
            peer.request(STOPPLAY, value=h)
            peer.request(SEEKTO, struct.pack("<II", h, 0))
        if speed is None:
            peer.request(STARTPLAY, value=h)
        else:
            peer.request(STARTPLAY, struct.pack("<II", h, speed))
        t0 = time.monotonic()
        c0 = peer.request(CURSEC, value=h)[0]
        # A client takes pictures and sound as it plays them; the server's
        # reader waits for room otherwise.
        while time.monotonic() - t0 < 4:
            peer.request(GETVIDEO, struct.pack("<II", h, 1 << 20))
            peer.request(GETAUDIO, struct.pack("<III", h, 4410, 0))
        c1 = peer.request(CURSEC, value=h)[0]
        rate = (c1 - c0) / 1000.0 / (time.monotonic() - t0)
        want = (speed or 100) / 100.0
        expect(abs(rate - want) <= 0.1 * want, "CURSEC advances at speed %.1f: %.2f" % (want, rate))
    peer.request(CLOSESTREAM, value=h)


def logon_answered(server, timeout):
    probe = Probe(server)
    try:
        probe.logon(4)
        d = probe.recv_until(lambda h: h["type"] == 2, timeout)
        if d is not None:
            probe.ack(d)  # else the server resends it and is busy meanwhile
        return d is not None
    finally:
        probe.close()


def run_sleep(session, root, stub, mark):
    lib = make_library(root)
    server = start(session, lib)
    try:
        peer = Peer(server)
        # A sleep is taken only from a peer that has made a whole exchange
        # with the server: a request answered and the answer acknowledged.
        expect(peer.request(STAT, utf16("\\big.bin")) is not None, "STAT before the sleep is answered")
        r = peer.request(SLEEP, value=0)
        expect(r == (0, None), "SLEEP answers 0: %r" % (r,))
        end = time.monotonic() + 10
        while not os.path.exists(mark) and time.monotonic() < end:
            time.sleep(0.02)
        expect(os.path.exists(mark), "the sleep command ran")
        # The server notes the time just before it runs the command.
        slept = time.monotonic()
        peer.close()
        time.sleep(max(0.0, slept + 5 - time.monotonic()))
        expect(not logon_answered(server, 1.0), "a logon 5 s after the sleep is not answered")
        time.sleep(max(0.0, slept + 11 - time.monotonic()))
        expect(logon_answered(server, 3.0), "a logon 11 s after the sleep is answered")
        with open(mark) as f:
            expect(f.read() == "x\n", "the sleep command ran once")
    finally:
        stop(session)


def main():
    harness = sys.argv[1]
    root = tempfile.mkdtemp(prefix="zem_check_")
    env = dict(os.environ, ZEM_NET_LOOPBACK_ONLY="1", QT_QPA_PLATFORM="offscreen")
    env.pop("ZEMPLAYER_SUSPEND_COMMAND", None)
    stub = os.path.join(root, "suspend.sh")
    mark = os.path.join(root, "called")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\necho x >> '%s'\n" % mark)
    os.chmod(stub, 0o700)
    home = os.path.join(root, "home")
    os.mkdir(home)
    session = Session(harness, home, env, timeout_s=20)
    try:
        session.send("store-set Linux/SuspendCommand " + stub)
        session.send("load")
        session.until("loaded")
        cases = [(n, lib_probe.CASES[n]) for n in PROBE_CASES] + [("folder_names", case_folder_names), ("streams", case_streams)]
        for name, fn in cases:
            lib = make_library(root)
            try:
                server = start(session, lib)
                try:
                    peer = Peer(server)
                    fn(peer, lib)
                    peer.close()
                finally:
                    stop(session)
                print("ok", name)
            except AssertionError as e:
                check(False, "%s: %s" % (name, e))
        try:
            run_sleep(session, root, stub, mark)
            print("ok sleep")
        except AssertionError as e:
            check(False, "sleep: %s" % e)
    finally:
        session.close()
        shutil.rmtree(root, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
