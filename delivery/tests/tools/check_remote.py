#!/usr/bin/env python3
"""The remote control end to end on an X session (scripts/xsession.sh --wm):
screnvo-harness runs the delivery server with remote control on; curl starts
a control, reads "/remotecap.bin" (the full picture against `import -window
root`, a changed spot as a rectangle, stillness as 404), moves the pointer
(`xdotool getmouselocation`), checks the ids and the idle stop.

usage: check_remote.py SCRENVO-HARNESS WEBDATA
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remotecap  # noqa: E402
from check_delivery import Harness, check, curl, failures, free_port  # noqa: E402


def psnr(a, b):
    p = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True, text=True)
    m = re.match(r"([0-9.]+|inf)", p.stderr.strip())
    if not m:
        return 0.0
    return 100.0 if m.group(1) == "inf" else float(m.group(1))


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation"], capture_output=True, text=True).stdout
    m = re.search(r"x:(\d+) y:(\d+)", out)
    return (int(m.group(1)), int(m.group(2))) if m else None


class KeepAlive:
    """Requests "/remotecap.bin" every half second, as the page keeps doing,
    while the check works: the control ends after 5 s without one, and on a
    loaded machine the check's own steps (`import`, `compare`, starting
    curl and xdotool) can add up to more than that. Each reply's status is
    kept with its sending time: a picture this thread took first still
    counts for the check (since()), and a control that ended under it shows
    as a 409 (ended())."""

    def __init__(self, port, uid):
        self.port, self.uid = port, uid
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.replies = []

    def _run(self):
        while not self.stop.wait(0.5):
            sent = time.monotonic()
            status = curl(self.port, "/remotecap.bin?U=%s" % self.uid)[1]
            self.replies.append((sent, time.monotonic(), status))

    def since(self, t):
        """The statuses of the requests sent at or after `t`."""
        return [status for sent, _, status in list(self.replies) if sent >= t]

    def answered_since(self, t):
        """The statuses of the replies that came at or after `t`: a request
        waiting for a change when it happens takes its picture."""
        return [status for _, done, status in list(self.replies) if done >= t]

    def ended(self):
        return 409 in self.since(0.0)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


class Pump:
    """The harness runs its main thread's queue only inside a verb: a wait
    for an event that never comes keeps it running. start() keeps such
    waits going one after another on a thread of its own until finish(), so
    the queue runs however long the check's steps take on a loaded machine
    (a fixed budget for them ran out there and held the posted input
    back)."""

    RENEW_MS = 5000

    def __init__(self, h):
        self.h = h
        self.thread = None
        self.stopping = threading.Event()

    def _keep(self, ms):
        while True:
            self.h.p.stdin.write("wait no-such-event %d\n" % ms)
            self.h.p.stdin.flush()
            # The harness answers each wait once its time is up; a loaded
            # machine may take long, a stuck harness ends the thread.
            while self.h.events.get(timeout=ms / 1000.0 + 120)["ev"] != "waited":
                pass
            if self.stopping.is_set():
                return
            ms = self.RENEW_MS

    def start(self, ms):
        """Waits of `ms` first, then of RENEW_MS, until finish()."""
        if self.thread is not None:
            return
        self.stopping.clear()
        self.thread = threading.Thread(target=self._keep, args=(ms,), daemon=True)
        self.thread.start()

    def finish(self):
        """Lets the running wait end and starts no other."""
        if self.thread is None:
            return
        self.stopping.set()
        self.thread.join()
        self.thread = None

    def ensure(self, seconds, ms=20000):
        """The queue runs from now on (a running pump renews itself)."""
        self.start(ms)


def missing(*tools):
    """Why the check cannot run here (a tool not installed, no X display),
    or None."""
    for tool in tools:
        if not shutil.which(tool):
            return "%s is not installed" % tool
    return None if os.environ.get("DISPLAY") else "no X display"


def disk_sound(env, tmp):
    """SDL's disk driver for the harness's sound: the input a file of
    noise, the output a file."""
    source = os.path.join(tmp, "in.raw")
    with open(source, "wb") as f:
        f.write(os.urandom(48000 * 4 * 20))
    env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILEIN=source, SDL_DISKAUDIOFILE=os.path.join(tmp, "out.raw"))


def serve(tmp, webdata, before_harness=None):
    """screnvo-harness in `tmp` with remote control on, serving a copy of
    `webdata` on a free loopback port: (harness, port). before_harness(env)
    runs first with the environment the harness gets."""
    res = os.path.join(tmp, "res")
    shutil.copytree(webdata, os.path.join(res, "WebData"))
    env = dict(os.environ, ZEM_RESOURCE_DIR=res, QT_QPA_PLATFORM="xcb")
    if before_harness is not None:
        before_harness(env)
    h = Harness(os.path.join(tmp, "home"), env)
    port = free_port()
    # The start-up reads the settings: the test's values come after it.
    h.run("launch", "launched")
    for key, value in [("WebServer_PortNo", port), ("WebServer_IPCheck", 0), ("WebServer_UseRemote", 1),
                       ("Server_PicRatio4", 100)]:
        h.run("set %s %s" % (key, value), "set")
    e = h.run("delivery-start", "delivery-start")
    check(e["ok"], "delivery-start %s" % e)
    return h, port


def verdict():
    """The exit status of a check, with its last line."""
    print("%d failure(s)" % len(failures) if failures else "ok")
    return 1 if failures else 0


def still_and_pointer(port, uid, tmp, pump, remote, alive):
    """The full picture against the screen, stillness, and the pointer
    moved through "/remote" changing the picture."""
    body = b""
    for _ in range(40):
        _, status, _, body = curl(port, "/remotecap.bin?U=%s&D=1" % uid)
        if status == 200:
            break
        time.sleep(0.1)
    r = remotecap.parse(body)
    check(r is not None and r["mode"] == "rect", "full picture reply")
    if r:
        w, hgt = r["width"], r["height"]
        check((r["x0"], r["x1"], r["y0"], r["y1"]) == (0, w - 1, 0, hgt - 1), "full box %s" % r)
        shot = os.path.join(tmp, "remote.jpg")
        with open(shot, "wb") as f:
            f.write(r["jpeg"])
        root = os.path.join(tmp, "root.png")
        subprocess.run(["import", "-window", "root", root], check=False)
        value = psnr(shot, root)
        check(value >= 30, "picture PSNR %.1f dB" % value)

    # The main thread moves the pointer below: its queue must run.
    pump.ensure(15)

    # Still: 404 (a new identical frame at once, else after the wait).
    t0 = time.monotonic()
    _, status, _, _ = curl(port, "/remotecap.bin?U=%s" % uid)
    waited = time.monotonic() - t0
    check(status == 404 and waited < 2, "still screen: %d after %.2f s" % (status, waited))
    check(200 not in alive.since(t0), "no picture of a still screen: %s" % alive.since(t0))

    # The pointer goes to the display origin + the position (a loaded X
    # server may show the move late).
    moved = time.monotonic()
    remote(uid, "mousemove:100,200")
    deadline = time.monotonic() + 3
    while pointer() != (100, 200) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(pointer() == (100, 200), "pointer at %s" % (pointer(),))
    # The moved pointer changes the picture: a rectangle or tiles, to this
    # request or to the keep-alive's, whichever came first.
    # The keep-alive's request may be the one waiting when the picture
    # changes, and its reply may land a moment after ours.
    r, status = None, 0
    deadline = time.monotonic() + 3
    while r is None and 200 not in alive.answered_since(moved) and time.monotonic() < deadline:
        _, status, _, body = curl(port, "/remotecap.bin?U=%s" % uid)
        r = remotecap.parse(body) if status == 200 else None
    check(r is not None or 200 in alive.answered_since(moved),
          "the moved pointer gives a picture (%d; kept alive: %s)" % (status, alive.answered_since(moved)))


def main():
    why = missing("curl", "xdotool", "import", "compare")
    if why:
        print("SKIP:", why)
        return 77
    tmp = tempfile.mkdtemp(prefix="zem-remote-")
    try:
        h, port = serve(tmp, sys.argv[2])
        pump = Pump(h)

        def remote(uid, d):
            _, status, _, body = curl(port, "/remote?U=%s&D=%s" % (uid, d))
            return status, (json.loads(body.decode()) if status == 200 else body)

        pump.start(20000)
        status, j = remote(0, "getinfo")
        check(status == 200 and j["remoteenable"] == "1" and j["userid"] == "0", "getinfo %s" % j)
        status, j = remote(0, "start:8225")
        uid = j["userid"] if status == 200 else "0"
        check(uid != "0", "start gives an id: %s" % j)
        # From here to the idle stop below the control is kept alive as the
        # page keeps it: none of the steps may end it by taking long.
        with KeepAlive(port, uid) as alive:
            check(remote("abc", "getinfo")[0] == 404, "U=abc gives 404")
            check(remote(int(uid) + 1, "mousemove:1,1")[0] == 409, "a wrong id gives 409")
            still_and_pointer(port, uid, tmp, pump, remote, alive)
            check(not alive.ended(), "the control ran on while pictures were asked for")

        # A second start: a new id; the old one is refused. The start and
        # the idle stop below need the main thread.
        pump.ensure(15)
        time.sleep(0.01)
        started = time.monotonic()
        status, j = remote(0, "start:8225")
        new = j["userid"] if status == 200 else "0"
        check(new not in ("0", uid), "second start id %s" % new)
        check(remote(uid, "mousemove:5,5")[0] == 409, "old id refused")

        # Five seconds without a picture request end the control: not
        # before, and on a loaded machine a little after.
        time.sleep(max(0.0, started + 4 - time.monotonic()))
        # Only the holder hears the id again.
        status, j = remote(0, "getinfo")
        check(j["userid"] == "0", "no id for a stranger: %s" % j)
        status, j = remote(new, "getinfo")
        check(time.monotonic() - started > 4.9 or j["userid"] == new, "alive before 5 s: %s" % j)
        pump.ensure(12)
        while True:
            status, j = remote(new, "getinfo")
            if j["userid"] == "0" or time.monotonic() - started > 15:
                break
            time.sleep(0.2)
        check(j["userid"] == "0", "idle stop after %.1f s: %s" % (time.monotonic() - started, j))

        pump.finish()
        # Remote control off (and applied, as the settings dialog's OK
        # applies it): nothing starts, input is refused.
        h.run("set WebServer_UseRemote 0", "set")
        h.run("delivery-apply", "delivery-apply")
        pump.start(2000)
        status, j = remote(0, "start:8225")
        check(j["userid"] == "0" and j["remoteenable"] == "0", "switched off: %s" % j)
        check(remote(0, "mousemove:300,300")[0] == 409, "U=0 refused")
        time.sleep(0.2)
        check(pointer() == (100, 200), "pointer stays at %s" % (pointer(),))
        pump.finish()
        check(h.close() == 0, "harness exit")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
