#!/usr/bin/env python3
"""Plays a tone to the web page through zemplayer-harness and listens with a
headless Chromium on this machine's own address for about a minute: the
page's counters (in its DOM) must show the block numbers advancing with
fewer than 5 % missed, and a block the page recorded must decode (by the
reference decoder) to the samples the page played.

usage: check_listening_page.py PATH-TO-zemplayer-harness [SECONDS]

Exits 77 (skipped) when Chromium or python3-websocket is missing or the machine has no address
but loopback. Nothing leaves the machine: the browser opens this machine's
own address.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402
import zeadpcm  # noqa: E402

HARNESS = sys.argv[1]
# The harness plays at most 60 s; the page listens nearly all of it.
SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 55
SKIP = 77
WEB_ID = 4294966296
BLOCK_MS = 100  # the harness writes 100 ms blocks


def own_address():
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"], capture_output=True, text=True)
    found = re.search(r"inet (\d+\.\d+\.\d+\.\d+)/", out.stdout)
    return found.group(1) if found else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, deadline):
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def read_page_after(profile, seconds, deadline):
    """The page's counters and recorded block after `seconds`, read through
    the DevTools protocol; None when the browser cannot be reached."""
    reader = devtools.page_evaluator(profile, "/#record", deadline)
    if reader is None:
        return None
    evaluate, close = reader
    time.sleep(seconds)
    value = evaluate("JSON.stringify({received: +document.getElementById('received').textContent,"
                     " missed: +document.getElementById('missed').textContent,"
                     " record: document.getElementById('record').textContent})")
    close()
    return json.loads(value) if value else None


def main():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    address = own_address()
    try:
        import websocket  # noqa: F401
    except ImportError:
        browser = None
    if browser is None or address is None:
        print("skipped: %s" % ("no chromium" if browser is None else "no address but loopback"))
        return SKIP
    port = free_port()
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as tmp:
        env = dict(os.environ, SDL_AUDIODRIVER="dummy", QT_QPA_PLATFORM="offscreen")
        script = "load; web-audio on %d; audio-select %d; audio-play %d; quit" % (port, WEB_ID, min(60000, (SECONDS + 5) * 1000))
        harness = subprocess.Popen([HARNESS, "--home", tmp, "-c", script], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        try:
            if not wait_for_port(port, time.monotonic() + 30):
                print("FAIL: the web server did not start")
                return 1
            profile = os.path.join(tmp, "profile")
            # Only this machine's address resolves, and the browser's own
            # background requests are off: nothing leaves the machine.
            chrome = devtools.start_chromium(browser, profile, "http://%s:%d/#record" % (address, port), address)
            try:
                page = read_page_after(profile, SECONDS, time.monotonic() + SECONDS + 60)
            finally:
                chrome.kill()
                chrome.wait(timeout=30)
        finally:
            harness.kill()
            harness.wait(timeout=30)

    if page is None:
        print("FAIL: the page could not be read through the browser's debugging port")
        return 1
    received, missed = page["received"], page["missed"]
    print("received %d missed %d over %d s" % (received, missed, SECONDS))
    ok = True
    # The page starts a few seconds into the play (browser start, page load).
    expected = (SECONDS - 6) * 1000 // BLOCK_MS
    if received + missed < expected:
        print("FAIL: the block numbers advanced %d times in %d s" % (received + missed, SECONDS))
        ok = False
    if received <= 0 or missed / (received + missed) >= 0.05:
        print("FAIL: %d of %d blocks missed" % (missed, received + missed))
        ok = False
    if not page["record"]:
        print("FAIL: the page recorded no block")
        return 1
    record = json.loads(page["record"])
    channels = 1 if record["flags"] & 0x40 else 2
    data = bytes.fromhex(record["data"])
    mine = zeadpcm.decode(data, channels) if record["flags"] & 0x80 else None
    if mine is not None and mine != record["samples"]:
        print("FAIL: the page decoded block %d otherwise than the reference decoder" % record["number"])
        ok = False
    print("recorded block %d: %d samples, flags 0x%02x" % (record["number"], len(record["samples"]), record["flags"]))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
