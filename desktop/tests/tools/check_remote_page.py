#!/usr/bin/env python3
"""The remote page in headless Chromium on an X session (scripts/xsession.sh
--wm), on loopback: after its start button the canvas shows the screen
(against `import -window root`), also after changes in two far cells (tile
pictures), the sound chosen on the page comes in blocks of "/remote.wav"
while the pictures keep coming, a click on the canvas puts the pointer on that point, and keys
sent by position reach keylog as the key's position, not the browser's
character.

    check_remote_page.py HARNESS TESTCARD KEYLOG WEBDATA

Exits 77 without chromium, the python websocket module or the tools."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "delivery", "tests", "tools"))
sys.path.append(os.path.join(HERE, "..", "..", "..", "player", "tests", "tools"))
sys.path.append(HERE)
from check_delivery import check  # noqa: E402
from check_remote import Pump, missing, pointer, psnr, verdict  # noqa: E402
from devtools import page_evaluator, start_chromium  # noqa: E402
from check_remote_input import serve_with_keylog  # noqa: E402


def testcard(path, *args):
    p = subprocess.Popen([path, *args], stdout=subprocess.PIPE, text=True)
    p.stdout.readline()  # "ready": painted and shown
    return p


def wait_for(evaluate, expression, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if evaluate(expression):
            return True
        time.sleep(0.1)
    return False


def settle(evaluate, seconds=1.5, limit=20):
    """Waits until the page drew no picture for `seconds` (the refinement of
    the last change included)."""
    deadline = time.monotonic() + limit
    last, since = -1, time.monotonic()
    while time.monotonic() < deadline:
        n = evaluate("window.remoteState.pictures")
        if n != last:
            last, since = n, time.monotonic()
        elif time.monotonic() - since >= seconds:
            return n
        time.sleep(0.1)
    return last


def canvas_against_screen(evaluate, tmp, name):
    url = evaluate("document.getElementById('screen').toDataURL('image/png')") or ""
    shot = os.path.join(tmp, name + "-canvas.png")
    with open(shot, "wb") as f:
        f.write(base64.b64decode(url.partition(",")[2]))
    root = os.path.join(tmp, name + "-root.png")
    subprocess.run(["import", "-window", "root", root], check=False, timeout=60)
    return psnr(shot, root)


def main():
    harness, card, keylog, webdata = sys.argv[1:5]
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    try:
        import websocket  # noqa: F401
    except ImportError:
        browser = None
    why = missing("xdotool", "import", "compare") or (None if browser else "no chromium or python3-websocket")
    if why:
        print("SKIP:", why)
        return 77
    tmp = tempfile.mkdtemp(prefix="zem-remote-page-")
    cards, chrome, page, logs = [], None, None, []
    try:
        # A still picture with edges everywhere for the comparison.
        cards.append(testcard(card, "--size", "1400x800", "--pos", "200", "120", "--checker", "37"))
        h, port, log = serve_with_keylog(tmp, webdata, keylog, logs, "400x300+1450+700")
        pump = Pump(h)
        pump.start(120000)

        profile = os.path.join(tmp, "profile")
        chrome = start_chromium(browser, profile, "http://127.0.0.1:%d/remote.html" % port)
        page = page_evaluator(profile, "remote", time.monotonic() + 60)
        check(page is not None, "the page is reachable through DevTools")
        if page is None:
            return 1
        evaluate = page[0]
        check(wait_for(evaluate, "!document.getElementById('start').disabled", 20), "the start button is enabled")
        # One canvas pixel per screen pixel: the click below needs no scaling.
        # Keys by position.
        # Stereo sound (SDL's disk input through the harness).
        evaluate("document.getElementById('screen').style.maxWidth = 'none'; "
                 "document.getElementById('sound').value = '0'; "
                 "document.getElementById('bykey').checked = true; "
                 "document.getElementById('start').click(); true")
        check(wait_for(evaluate, "window.remoteState.pictures > 0", 20), "the first picture is drawn: %s" % evaluate(
            "JSON.stringify(window.remoteState) + document.getElementById('state').textContent"))
        check(wait_for(evaluate, "window.remoteState.soundBlocks > 3 && window.remoteState.soundSamples > 0", 20),
              "sound blocks come: %s" % evaluate("JSON.stringify(window.remoteState)"))
        settle(evaluate)
        value = canvas_against_screen(evaluate, tmp, "full")
        check(value >= 30, "canvas against the screen: %.1f dB" % value)

        # Two far cells change: the page assembles the tile pictures.
        before = evaluate("window.remoteState.pictures")
        cards.append(testcard(card, "--size", "90x70", "--pos", "20", "20", "--solid", "E0C020"))
        cards.append(testcard(card, "--size", "90x70", "--pos", "1800", "990", "--solid", "20A0E0"))
        settle(evaluate)
        check(evaluate("window.remoteState.pictures") > before, "the changes are drawn")
        value = canvas_against_screen(evaluate, tmp, "tiles")
        check(value >= 30, "canvas after two far changes: %.1f dB" % value)

        # A click on the canvas at frame point (640, 360).
        click = ("(() => { const c = document.getElementById('screen'); const r = c.getBoundingClientRect();"
                 " for (const t of ['mousedown', 'mouseup']) c.dispatchEvent(new MouseEvent(t, {bubbles: true,"
                 " button: 0, clientX: r.left + 640 + 0.5, clientY: r.top + 360 + 0.5})); return r.width; })()")
        check(evaluate(click) == 1920, "the canvas is shown at the screen's size")
        deadline = time.monotonic() + 5
        while pointer() != (640, 360) and time.monotonic() < deadline:
            time.sleep(0.1)
        check(pointer() == (640, 360), "pointer after the click: %s" % (pointer(),))
        # An AZERTY browser's "a" is the Q key's position: by position it
        # types q; by character, a.
        key = ("document.getElementById('screen').dispatchEvent(new KeyboardEvent('%s',"
               " {bubbles: true, key: 'a', code: 'KeyQ'})); true")
        for bykey, want in [(True, 0x71), (False, 0x61)]:
            log.drain()
            evaluate("(() => { const b = document.getElementById('bykey'); b.checked = %s;"
                     " b.dispatchEvent(new Event('change')); return true; })()" % ("true" if bykey else "false"))
            time.sleep(0.3)
            evaluate(key % "keydown")
            time.sleep(0.1)
            evaluate(key % "keyup")
            got = log.key_presses(1)
            check([s for s, _ in got] == [want], "by position %s: %s" % (bykey, [(hex(s), st) for s, st in got]))
        pump.finish()
        page[1]()
        page = None
        chrome.terminate()
        chrome.wait(timeout=30)
        chrome = None
        check(h.close() == 0, "harness exit")
    finally:
        if page is not None:
            page[1]()
        if chrome is not None:
            chrome.kill()
            chrome.wait()
        for p in cards + [log.p for log in logs]:
            p.terminate()
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
