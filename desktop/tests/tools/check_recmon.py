#!/usr/bin/env python3
"""The sound-input monitor through the harness with SDL's disk driver: a
1 kHz tone handed in as source 2 comes out in the driver's file at 1 kHz
and at the level it went in with (no effects on); a stored output name no
device has turns the monitor on without an output until a name is found;
the delivery page is chosen without opening a device, and its channel 0
stream (/wavdata.wav) carries sound only while the monitor plays there.

usage: check_recmon.py SCRENVO-HARNESS
"""
import math
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.request

from harness_run import Session, check, finish, run_harness

HARNESS = sys.argv[1]
DEFAULT_OUT = "規定の出力デバイス"
WEB_OUT = "配信Webページ"
AMPLITUDE = 8000


def write_tone(path, frames=4410):
    """100 whole periods: pieces handed in one after another join up."""
    with open(path, "wb") as f:
        for i in range(frames):
            v = int(AMPLITUDE * math.sin(2 * math.pi * 1000 * i / 44100))
            f.write(struct.pack("<hh", v, v))


def left_samples(path):
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 4
    return [struct.unpack_from("<h", data, 4 * i)[0] for i in range(n)]


def events_named(events, name):
    return [e for e in events if e["ev"] == name]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def web_stream(home, tone, env, monitor_on):
    """Bytes /wavdata.wav gives in 2 s while the tone is handed in."""
    port = free_port()
    s = Session(HARNESS, os.path.join(home, "web-%d" % monitor_on), dict(os.environ, **env))
    os.makedirs(os.path.join(home, "web-%d" % monitor_on), exist_ok=True)
    s.send("store-set WebServer_IPCheck 1")
    s.send("launch")
    s.send(f"set WebServer_PortNo {port}")
    s.send("delivery-start")
    s.until("delivery-start")
    s.send(f"recmon-select {WEB_OUT}")
    s.until("recmon-select")
    if monitor_on:
        s.send("recmon-start")
        s.until("recmon-start")
    got = bytearray()

    def fetch():
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/wavdata.wav", timeout=2) as r:
                end = time.monotonic() + 2
                while time.monotonic() < end:
                    chunk = r.read(1024)
                    if not chunk:
                        break
                    got.extend(chunk)
        except OSError:
            pass

    reader = threading.Thread(target=fetch)
    for i in range(25):
        s.send(f"xfer 2 {tone}")
        time.sleep(0.1)
        if i == 8:
            reader.start()
    reader.join()
    s.send("terminate")
    s.send("quit")
    s.p.wait(timeout=20)
    return len(got)


def main():
    home = tempfile.mkdtemp(prefix="screnvo-recmon-")
    tone = os.path.join(home, "tone.raw")
    out = os.path.join(home, "out.raw")
    write_tone(tone)
    env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": out, "QT_QPA_PLATFORM": "offscreen"}

    # The tone through the default output, 100 ms at a time as a capture
    # would hand it in (a burst would mostly be dropped: the output keeps
    # at most two blocks).
    feed = "; ".join([f"xfer 2 {tone}; sleep 100"] * 15)
    script = f"launch; recmon-select {DEFAULT_OUT}; recmon-start; {feed}; sleep 300; recmon-end; terminate"
    status, events, err = run_harness(HARNESS, home, script, env)
    check(status == 0, f"tone: script runs ({status}: {err})")
    started = events_named(events, "recmon-start")
    check(started and started[0]["on"] and started[0]["running"] and started[0]["device"],
          f"tone: the monitor plays on the default output: {started}")
    ended = events_named(events, "recmon-end")
    check(ended and not ended[0]["on"] and not ended[0]["running"], f"tone: switched off: {ended}")
    samples = left_samples(out) if os.path.exists(out) else []
    loud = [i for i, v in enumerate(samples) if abs(v) > AMPLITUDE // 4]
    check(len(loud) > 44100, f"tone: most of it played ({len(loud)} loud samples)")
    if loud:
        # Gaps of silence may fall between blocks when the feed runs late;
        # the spacing of rising zero crossings inside the sound is the period.
        ups = [i for i in range(loud[0], loud[-1]) if samples[i] < 0 <= samples[i + 1]]
        gaps = sorted(b - a for a, b in zip(ups, ups[1:]))
        period = gaps[len(gaps) // 2] if gaps else 0
        check(44 <= period <= 45, f"tone: 1 kHz out (median period {period} samples)")
        peak = max(abs(samples[i]) for i in loud)
        check(abs(peak - AMPLITUDE) <= AMPLITUDE * 0.02, f"tone: the level it went in with (peak {peak})")

    # An output name no device has (in a home of its own, whose stored
    # name found nothing at launch): on, no output.
    fresh = os.path.join(home, "fresh")
    os.mkdir(fresh)
    script = ("launch; recmon-select No Such Speakers; recmon-start; recmon-devices; "
              f"recmon-select {DEFAULT_OUT}; recmon-end; terminate")
    status, events, err = run_harness(HARNESS, fresh, script, env)
    check(status == 0, f"unknown name: script runs ({status}: {err})")
    sel = events_named(events, "recmon-select")
    started = events_named(events, "recmon-start")
    check(sel and not sel[0]["found"], f"unknown name: not found: {sel}")
    check(started and started[0]["on"] and not started[0]["running"],
          f"unknown name: on without an output: {started}")
    check(len(sel) > 1 and sel[1]["found"] and sel[1]["running"],
          f"unknown name: a found name starts the output: {sel}")
    devices = events_named(events, "recmon-devices")
    check(devices and isinstance(devices[0]["names"], list), f"device list: {devices}")
    if devices and devices[0]["names"]:
        name = devices[0]["names"][0]
        status, events, err = run_harness(HARNESS, home, f"launch; recmon-select {name.swapcase()}; terminate",
                                          env)
        sel = events_named(events, "recmon-select")
        check(name == name.swapcase() or (sel and not sel[0]["found"]),
              f"a name differing in case is not found: {sel}")

    # The delivery page: running without a device.
    status, events, err = run_harness(HARNESS, home, f"launch; recmon-select {WEB_OUT}; recmon-start; terminate",
                                      env)
    started = events_named(events, "recmon-start")
    check(started and started[0]["running"] and started[0]["web"] and not started[0]["device"],
          f"web output: running, no device: {started}")

    # The page's channel 0 carries the sound only while the monitor plays.
    for on in (True, False):
        got = web_stream(home, tone, env, on)
        check((got > 1000) == on, f"web output {'on' if on else 'off'}: {got} bytes at /wavdata.wav")

    # A usage error.
    status, events, err = run_harness(HARNESS, home, "launch; recmon-select", env)
    check(status == 2, f"recmon-select without a name is a usage error ({status})")

    shutil.rmtree(home, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
