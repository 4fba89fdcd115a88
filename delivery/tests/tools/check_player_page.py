#!/usr/bin/env python3
"""The delivery server's web player page in a headless Chromium on loopback:
a short movie made by ffmpeg lies in the library; a web user opens it with
"/vplayer", the page's play button is pressed through the DevTools protocol,
and after SECONDS the page must show the file name, the playing state, a
loaded picture that changed while playing and a play time that moved on.
The settings are loaded first, so the web player's options are the
stored defaults (normal speed) as in the program.

usage: check_player_page.py SCRENVO-HARNESS WEBDATA [SECONDS]
Exit 77 (skipped) without Chromium, ffmpeg or python3-websocket.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "player", "tests", "tools"))
from check_delivery import Harness, check, failures, free_port  # noqa: E402
from devtools import page_evaluator, start_chromium  # noqa: E402

WEBDATA = sys.argv[2]
SECONDS = int(sys.argv[3]) if len(sys.argv) > 3 else 4
PAGE = ("JSON.stringify({file: document.getElementById('file').textContent,"
        " folder: document.getElementById('folder').textContent,"
        " state: document.getElementById('state').textContent,"
        " time: document.getElementById('time').textContent,"
        " src: document.getElementById('picture').getAttribute('src'),"
        " width: document.getElementById('picture').naturalWidth,"
        " complete: document.getElementById('picture').complete})")


def make_movie(path):
    """Six seconds of 320 x 240 at 10 pictures a second with a tone."""
    command = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f", "lavfi",
               "-i", "sine=frequency=1000", "-t", "6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path]
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def played_seconds(state):
    """The first clock of the page's "H:MM:SS / H:MM:SS" time in seconds; -1
    when there is none."""
    try:
        h, m, s = (int(part) for part in state["time"].split("/")[0].strip().split(":"))
    except (KeyError, TypeError, ValueError, AttributeError):
        return -1
    return h * 3600 + m * 60 + s


def player_states(profile, seconds, deadline):
    """The page before play and `seconds` after it, with the picture
    addresses seen meanwhile and the width of the last picture seen whole;
    None when the browser cannot be reached."""
    reader = page_evaluator(profile, "vplayer", deadline)
    if reader is None:
        return None
    evaluate, close = reader

    # The first poll names the file; the browser starts slowly on a loaded
    # machine, so the wait is for that, not a fixed time.
    before = None
    while time.monotonic() < deadline:
        before = json.loads(evaluate(PAGE) or "null")
        if before and before.get("file") not in (None, "", "-"):
            break
        time.sleep(0.2)
    if not before:
        # A 404 page or a script error: what the browser shows says which.
        print("page: %s" % evaluate("location.href + ' ' + document.body.innerText.slice(0, 200)"))
    evaluate("document.getElementById('play').click()")
    sources = set()
    end = time.monotonic() + seconds
    after = before
    # The page sets a new address every poll; while that picture is still
    # coming the browser reports no width, so a picture is judged only once
    # it has come whole.
    loaded_width = None
    while time.monotonic() < end:
        after = json.loads(evaluate(PAGE) or "null")
        if after and after.get("src"):
            sources.add(after["src"])
            if after.get("complete"):
                loaded_width = after.get("width")
        time.sleep(0.1)
    close()
    return before, after, sources, loaded_width


def main():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    try:
        import websocket  # noqa: F401
    except ImportError:
        browser = None
    if browser is None or shutil.which("ffmpeg") is None:
        print("skipped: no chromium, ffmpeg or python3-websocket")
        return 77
    tmp = tempfile.mkdtemp(prefix="zem-player-page-")
    try:
        res = os.path.join(tmp, "res")
        shutil.copytree(WEBDATA, os.path.join(res, "WebData"))
        lib = os.path.join(tmp, "library")
        os.makedirs(os.path.join(lib, "movies"))
        if not make_movie(os.path.join(lib, "movies", "tone.mp4")):
            print("skipped: ffmpeg cannot make the movie")
            return 77
        env = dict(os.environ, ZEM_RESOURCE_DIR=res, QT_QPA_PLATFORM="offscreen")
        h = Harness(os.path.join(tmp, "home"), env)
        port = free_port()
        h.run("load", "loaded")
        for key, value in [("WebServer_PortNo", port), ("WebServer_IPCheck", 0), ("WebServer_UseZEMWebServer", 1),
                           ("WebServer_ZEMWebServerPath", lib)]:
            h.run("set %s %s" % (key, value), "set")
        check(h.run("delivery-start", "delivery-start")["ok"], "delivery-start")
        with urllib.request.urlopen("http://127.0.0.1:%d/makeuser.json?D=/movies/tone.mp4" % port, timeout=30) as r:
            uid = json.loads(r.read().decode()).get("UserID", "")
        # 16 hexadecimal digits: a random 64-bit id, as check_delivery.py checks it.
        check(re.fullmatch(r"[0-9a-f]{16}", uid) is not None, "a web user for the movie: %r" % uid)
        profile = os.path.join(tmp, "profile")
        chrome = start_chromium(browser, profile, "http://127.0.0.1:%d/vplayer?D=%s" % (port, uid))
        try:
            states = player_states(profile, SECONDS, time.monotonic() + 60)
        finally:
            chrome.kill()
            chrome.wait(timeout=30)
        check(states is not None, "the page is read through the browser's debugging port")
        if states is not None:
            before, after, sources, loaded_width = states
            print("before: %s\nafter: %s\n%d picture addresses" % (before, after, len(sources)))
            check(before is not None and before.get("file") == "tone.mp4", "the file name shown: %s" % before)
            check(before is not None and before.get("folder") == "movies", "the folder shown: %s" % before)
            check(after is not None and after.get("state") == "再生中", "the playing state shown: %s" % after)
            check(loaded_width == 320, "the picture loaded: the last one seen whole is %s wide" % loaded_width)
            check(len(sources) >= 3, "the picture changed while playing: %d addresses" % len(sources))
            check(played_seconds(after) >= 2 and played_seconds(after) > played_seconds(before),
                  "the play time moved on: %s" % (after or {}).get("time"))
        h.run("delivery-stop", "delivery-stop")
        h.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
