#!/usr/bin/env python3
"""Plays a tone to the web page through zemplayer-harness and listens with a
headless Chromium on this machine's own address for about a minute: the
page's counters (in its DOM) must show the block numbers advancing, from
the page's first block on, with fewer than 5 % missed (besides those that
came while the browser kept the page away from the server, timed by the
page's own resource timing), the page polling again at once, and a block the page recorded must decode (by the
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


COUNTERS = ("JSON.stringify({received: +document.getElementById('received').textContent,"
            " missed: +document.getElementById('missed').textContent,"
            " record: document.getElementById('record').textContent,"
            # when each of the page's polls started and its answer was in, in ms
            " polls: " + devtools.poll_times("/wavdata.wav") + "})")


def read_page_until(profile, end, deadline):
    """The page's counters when it first got a block and at `end` (both
    with the time they were read), and its recorded block, read through the
    DevTools protocol; None when the browser cannot be reached."""
    reader = devtools.page_evaluator(profile, "/#record", deadline)
    if reader is None:
        return None
    evaluate, close = reader
    # The browser starts slowly on a busy machine: the listening is judged
    # from the page's first block on, not from the play's start.
    first = None
    while time.monotonic() < end:
        now = time.monotonic()
        # Said to the page that runs: a page still loading forgets it.
        evaluate(devtools.KEEP_RESOURCE_TIMING)
        value = json.loads(evaluate(COUNTERS) or "null")
        if value and value["received"] > 0:
            first = (now, value)
            break
        time.sleep(0.2)
    time.sleep(max(0.0, end - time.monotonic()))
    last = (time.monotonic(), json.loads(evaluate(COUNTERS) or "null"))
    close()
    return (first, last) if last[1] else None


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
            # The listening ends at a time from the play's start, inside the
            # play's length, however long the browser takes to start.
            end = time.monotonic() + SECONDS
            if not wait_for_port(port, time.monotonic() + 30):
                print("FAIL: the web server did not start")
                return 1
            profile = os.path.join(tmp, "profile")
            # Only this machine's address resolves, and the browser's own
            # background requests are off: nothing leaves the machine.
            chrome = devtools.start_chromium(browser, profile, "http://%s:%d/#record" % (address, port), address)
            try:
                counters = read_page_until(profile, end, time.monotonic() + SECONDS + 60)
            finally:
                chrome.kill()
                chrome.wait(timeout=30)
        finally:
            harness.kill()
            harness.wait(timeout=30)

    if counters is None:
        print("FAIL: the page could not be read through the browser's debugging port")
        return 1
    first, (last_at, page) = counters
    received, missed = page["received"], page["missed"]
    print("received %d missed %d over %d s" % (received, missed, SECONDS))
    ok = True
    if first is None:
        print("FAIL: the page received no block")
        return 1
    # From its first block on, the page must see a block number for every
    # 100 ms it listened, less a second.
    first_at, first_page = first
    listened = last_at - first_at
    advanced = received + missed - first_page["received"] - first_page["missed"]
    expected = int((listened - 1.0) * 1000) // BLOCK_MS
    print("listening for %.1f s from the first block (%.1f s after the play's start)" %
          (listened, first_at - (last_at - SECONDS)))
    if listened < SECONDS / 2 or advanced < expected:
        print("FAIL: the block numbers advanced %d times in %.1f s" % (advanced, listened))
        ok = False
    # Missed blocks are judged beside the time the browser left the page
    # away from the server: the page polls again at once, and a browser
    # starved on a busy machine is not the page's fault.
    away = devtools.away_times(page.get("polls") or [])
    excused = devtools.blocks_missed_away(away, BLOCK_MS)
    at_once, quick = devtools.polls_again_at_once(away)
    print("polls %d; away for more than half a block %d times (at most %.0f ms): %d blocks excused"
          % (len(away) + 1, sum(1 for a in away if a > BLOCK_MS / 2), max(away or [0]), excused))
    if len(away) < expected // 2:
        print("FAIL: the page's polls are timed: %d" % len(away))
        ok = False
    if not at_once:
        print("FAIL: the page polls again at once: the quickest tenth of its waits under 25 ms (%.0f ms)"
              % (quick if quick is not None else -1))
        ok = False
    if received <= 0 or missed - excused >= 0.05 * (received + missed):
        print("FAIL: %d of %d blocks missed, %d while the page was away" % (missed, received + missed, excused))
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
