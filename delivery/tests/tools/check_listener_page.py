#!/usr/bin/env python3
"""The delivery server's sound listener page in a headless Chromium on
loopback: screnvo-harness feeds a 1 kHz tone as the input monitor's sound in
real time (100 ms blocks, ZE-ADPCM, 44100 Hz stereo) while the page polls
"/wavdata.wav"; after SECONDS its counters (read through the DevTools
protocol) must show the block numbers advancing with fewer than 5 % missed
(besides those that came while the browser kept the page away from the
server, timed by the page's own resource timing), the page polling again at
once, the stereo ZE-ADPCM format and the meters moving.

usage: check_listener_page.py SCRENVO-HARNESS WEBDATA [SECONDS]
Exit 77 (skipped) without Chromium or python3-websocket.
"""
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "player", "tests", "tools"))
from check_channels import sine_file  # noqa: E402
from check_delivery import Harness, check, failures, free_port  # noqa: E402
from devtools import (KEEP_RESOURCE_TIMING, away_times, blocks_missed_away, page_evaluator,  # noqa: E402
                      poll_times, polls_again_at_once, start_chromium)

WEBDATA = sys.argv[2]
SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 15
BLOCK_S = 0.1


def page_state(profile, seconds, deadline):
    """The page's counters, format and left meter through the DevTools
    protocol, `seconds` after the page started; None when the browser cannot
    be reached."""
    reader = page_evaluator(profile, "listener", deadline)
    if reader is None:
        return None
    evaluate, close = reader

    # The browser starts and loads the page on a loaded machine slowly:
    # the listening time counts from the page's start.
    while time.monotonic() < deadline and not evaluate("!!(window.zemListener && document.readyState === 'complete')"):
        time.sleep(0.2)
    evaluate(KEEP_RESOURCE_TIMING)
    time.sleep(seconds)
    value = evaluate("JSON.stringify({href: location.href, counters: window.zemListener ? window.zemListener.counters"
                     " : null, format: (document.getElementById('format') || {}).textContent,"
                     " state: (document.getElementById('state') || {}).textContent,"
                     " meter: (document.getElementById('meterL') || {style: {}}).style.width,"
                     # when each of the page's polls started and its answer was in, in ms
                     " polls: " + poll_times("/wavdata.wav") + "})")
    close()
    return json.loads(value) if value else None


def blocks_fed_bunched(fed_at, window):
    """Blocks put within half a block of the next one while the page
    listened (from the browser's start to the page's reading): the server
    keeps the newest block only, so a page that is not at fault may not see
    the earlier one."""
    if len(window) < 2:
        return 0
    return sum(1 for a, b in zip(fed_at, fed_at[1:]) if window[0] <= a <= window[1] and b - a < BLOCK_S / 2)


def main():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    try:
        import websocket  # noqa: F401
    except ImportError:
        browser = None
    if browser is None:
        print("skipped: no chromium or python3-websocket")
        return 77
    tmp = tempfile.mkdtemp(prefix="zem-listener-")
    try:
        res = os.path.join(tmp, "res")
        shutil.copytree(WEBDATA, os.path.join(res, "WebData"))
        env = dict(os.environ, ZEM_RESOURCE_DIR=res, QT_QPA_PLATFORM="offscreen")
        h = Harness(os.path.join(tmp, "home"), env)
        port = free_port()
        for key, value in [("WebServer_PortNo", port), ("WebServer_IPCheck", 0), ("WebServer_AudioFreqType", 1),
                           ("WebServer_AudioMono", 0), ("WebServer_AudioAdpcm", 1)]:
            h.run("set %s %s" % (key, value), "set")
        check(h.run("delivery-start", "delivery-start")["ok"], "delivery-start")
        blocks = []
        for i in range(10):
            blocks.append(sine_file(os.path.join(tmp, "b%d.pcm" % i), BLOCK_S, 12000,
                                    first=int(i * BLOCK_S * 44100)))

        stop = threading.Event()
        fed = []
        fed_at = []

        def feed():
            start = time.monotonic()
            n = 0
            while not stop.is_set():
                e = h.run("put-sound 2 %s" % blocks[n % len(blocks)], "put-sound")
                fed.append(e)
                fed_at.append(time.monotonic())
                n += 1
                delay = start + n * BLOCK_S - time.monotonic()
                if delay > 0:
                    time.sleep(delay)

        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        profile = os.path.join(tmp, "profile")
        chrome = start_chromium(browser, profile, "http://127.0.0.1:%d/listener.html" % port)
        listened = [time.monotonic()]
        try:
            page = page_state(profile, SECONDS, time.monotonic() + 60)
            listened.append(time.monotonic())
        finally:
            chrome.kill()
            chrome.wait(timeout=30)
            stop.set()
            feeder.join(timeout=30)
        check(fed and fed[0]["channel"] >= 0, "the input monitor's sound reaches a channel: %s" % fed[:1])
        check(page is not None, "the page is read through the browser's debugging port")
        if page is not None:
            check(page.get("counters") is not None, "the listener page runs: %s" % page)
            counters = page.get("counters") or {}
            received, missed = counters.get("received", 0), counters.get("missed", 0)
            print("page: %s" % {k: v for k, v in page.items() if k != "polls"})
            expected = int((SECONDS - 2) / BLOCK_S)
            check(received + missed >= expected, "block numbers advanced %d times, %d expected"
                  % (received + missed, expected))
            # Missed blocks are judged beside the time the browser left the
            # page away from the server: the page polls again at once, and a
            # browser starved on a loaded machine is not the page's fault.
            away = away_times(page.get("polls") or [])
            excused = blocks_missed_away(away, BLOCK_S * 1000)
            # The feeder is this check's own: on a loaded machine it is late
            # at times and then puts the blocks it owes at once, so a block
            # may be replaced before any page could have asked for it.
            bunched = blocks_fed_bunched(fed_at, listened)
            print("polls %d; away for more than half a block %d times (at most %.0f ms): %d blocks excused;"
                  " %d blocks fed within half a block of the next"
                  % (len(away) + 1, sum(1 for a in away if a > BLOCK_S * 500), max(away or [0]), excused, bunched))
            excused += bunched
            check(len(away) >= expected // 2, "the page's polls are timed: %d" % len(away))
            at_once, quick = polls_again_at_once(away)
            check(at_once, "the page polls again at once: the quickest tenth of its waits under 25 ms (%.0f ms)"
                  % (quick if quick is not None else -1))
            check(received > 0 and missed - excused < 0.05 * (received + missed),
                  "%d of %d blocks missed, %d while the page was away or the blocks came bunched"
                  % (missed, received + missed, excused))
            check(page.get("format") == "44100 Hz ステレオ ZE-ADPCM", "format %r" % page.get("format"))
            check(page.get("state") == "受信中", "state %r" % page.get("state"))
            check(page.get("meter") not in (None, "", "0%", "0.0%"), "the meter moves: %r" % page.get("meter"))
        h.run("delivery-stop", "delivery-stop")
        h.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
