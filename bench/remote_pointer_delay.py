#!/usr/bin/env python3
"""Delay from a remote "mousemove" request to the X pointer's move: the
harness runs the delivery server with remote control on, a thread keeps
reading "/remotecap.bin" as the page does, and each move is timed from the
request's sending until XQueryPointer shows the new position (polled
through libX11, a round trip of well under a millisecond).

usage: scripts/xsession.sh --wm -- bench/remote_pointer_delay.py SCRENVO-HARNESS WEBDATA [MOVES]
"""
import ctypes
import ctypes.util
import http.client
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "delivery", "tests", "tools"))
from check_remote import KeepAlive, Pump, serve  # noqa: E402


class Pointer:
    def __init__(self):
        self.x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.dpy = self.x11.XOpenDisplay(None)
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def position(self):
        win = ctypes.c_ulong()
        v = [ctypes.c_int() for _ in range(4)]
        mask = ctypes.c_uint()
        self.x11.XQueryPointer(self.dpy, self.root, ctypes.byref(win), ctypes.byref(win), *[ctypes.byref(i) for i in v],
                               ctypes.byref(mask))
        return v[0].value, v[1].value


def main():
    harness, webdata = sys.argv[1:3]
    moves = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    if not os.environ.get("DISPLAY") or not shutil.which("curl") or not ctypes.util.find_library("X11"):
        print("needs an X display, curl and libX11")
        return 77
    tmp = tempfile.mkdtemp(prefix="zem-remote-delay-")
    try:
        h, port = serve(tmp, webdata)
        pump = Pump(h)
        pump.start(600000)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

        def command(uid, d):
            conn.request("GET", "/remote?U=%s&D=%s" % (uid, d))
            reply = conn.getresponse()
            body = reply.read()
            return json.loads(body.decode()) if reply.status == 200 else None

        uid = command(0, "start:8225")["userid"]
        pointer = Pointer()
        delays = []
        with KeepAlive(port, uid):
            time.sleep(1)
            for i in range(moves):
                x, y = 200 + (i % 2) * 700 + i % 97, 150 + (i % 3) * 250
                t0 = time.perf_counter()
                command(uid, "mousemove:%d,%d" % (x, y))
                while pointer.position() != (x, y) and time.perf_counter() - t0 < 2:
                    pass
                delays.append((time.perf_counter() - t0) * 1000)
                time.sleep(0.02)
        delays.sort()
        print("mousemove to pointer: %d moves, median %.2f ms, 90th %.2f ms, max %.2f ms"
              % (len(delays), statistics.median(delays), delays[int(len(delays) * 0.9)], delays[-1]))
        conn.close()
        h.p.kill()
        h.p.wait()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
