#!/usr/bin/env python3
"""The remote control's input on an X session, seen by keylog's window:
presses from elsewhere, the held-back second click of a double click,
button 1 as the middle button, wheels, keys with the latches and the
ex-bind key, and text typed as characters; then text typed into a Qt line
edit (textfield), read back whole.

    check_remote_input.py HARNESS KEYLOG TEXTFIELD WEBDATA [--dummy]

Plain: under scripts/xsession.sh --wm (Xvfb, its own US layout). --dummy:
under scripts/xsession.sh --server dummy --wm (Xorg's dummy driver), with
`setxkbmap jp` for the page's JIS key labels, and the main display's size
changed with xrandr while the control runs. Exits 77 without the tools."""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "delivery", "tests", "tools"))
import remotecap  # noqa: E402
import webaudio  # noqa: E402
from check_delivery import check, curl  # noqa: E402
from check_remote import KeepAlive, Pump, disk_sound, missing, pointer, serve, verdict  # noqa: E402

WAIT_S = 5
# A text with more different characters than the keyboard has spare keys is
# typed in turns, each turn's keys bound anew once a second has passed since
# their last press; a program that reads its events later than that reads a
# late turn's characters with the next turn's binding (the input layer says
# so). Whether the text field keeps within that second is judged in the
# optimised build: under a sanitizer the field itself may fall behind it.
ON_TIME = os.environ.get("ZEM_SANITIZER_BUILD") != "1"
# The bound of a wait for something a working run does at once: far above
# what a loaded machine under the sanitizers takes.
LIMIT_S = 60

# keysyms
MODIFIERS = (0xFFE1, 0xFFEE)  # Shift_L .. Hyper_R
HIRAGANA_A = 0x1003042  # あ as a Unicode keysym


class KeyLog:
    """keylog's lines as (time, fields)."""

    def __init__(self, path, env, geometry="1000x700+0+0"):
        self.p = subprocess.Popen([path, "--geometry", geometry], stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        self.ready = self.p.stdout.readline().startswith("ready")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put((time.monotonic(), line.split()))

    def next(self, kinds=("key", "button"), timeout=WAIT_S):
        """The next line of one of the kinds, or None."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                t, f = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if f and f[0] in kinds:
                return t, f

    def buttons(self, n, timeout=LIMIT_S):
        """The next n button lines as (time, "press"|"release", button)."""
        got = []
        while len(got) < n:
            line = self.next(("button",), timeout)
            if line is None:
                break
            t, f = line
            got.append((t, f[1], int(f[2])))
        return got

    def key_presses(self, count, timeout=LIMIT_S):
        """(keysym, state) of the key presses but the modifiers' (posted
        keys press and restore them around themselves): `count` of them, or
        fewer when none comes within `timeout`, then any more that come
        before the log is quiet for half a second."""
        got = []
        while True:
            line = self.next(("key",), timeout if len(got) < count else 0.5)
            if line is None:
                return got
            _, f = line
            if f[1] == "press" and not MODIFIERS[0] <= int(f[3], 16) <= MODIFIERS[1]:
                got.append((int(f[3], 16), int(f[4])))

    def quiet(self, seconds):
        """True when nothing arrives within `seconds`."""
        return self.next(timeout=seconds) is None

    def drain(self):
        while self.next(timeout=0.3) is not None:
            pass

    def close(self):
        self.p.terminate()
        self.p.wait(timeout=WAIT_S)


def serve_with_keylog(tmp, webdata, keylog, logs, geometry="1000x700+0+0"):
    """serve() with keylog's window shown first (appended to `logs`) and
    SDL's disk driver for the sound: (harness, port, keylog)."""

    def before_harness(env):
        logs.append(KeyLog(keylog, env, geometry))
        disk_sound(env, tmp)

    h, port = serve(tmp, webdata, before_harness)
    check(logs[0].ready, "keylog ready")
    return h, port, logs[0]


def start_control(port, option=8225):
    _, status, _, body = curl(port, "/remote?U=0&D=start:%d" % option)
    uid = json.loads(body.decode())["userid"] if status == 200 else "0"
    check(uid != "0", "start gives an id (%d %r)" % (status, body[:80]))
    return uid


def first_picture(port, uid):
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        _, status, _, body = curl(port, "/remotecap.bin?U=%s&D=1" % uid)
        if status == 200:
            return remotecap.parse(body)
        time.sleep(0.1)
    return None


def mouse(log, send):
    """Presses from elsewhere, the double click, button 1, the wheels."""
    send("mousemove:600,500")
    log.drain()
    send("mousedown:0,300,300")
    got = log.buttons(1)
    check(pointer() == (300, 300), "the press moved the pointer first: %s" % (pointer(),))
    check([(k, b) for _, k, b in got] == [("press", 1)], "a press from elsewhere: %s" % got)
    # The second click within 500 ms is held back until its release, then
    # posted whole inside the double-click interval.
    send("mouseup:0,300,300", "mousedown:0,300,300")
    check([(k, b) for _, k, b in log.buttons(1)] == [("release", 1)], "its release")
    check(log.quiet(0.3), "the second press is held back")
    sent = time.monotonic()
    send("mouseup:0,300,300")
    got = log.buttons(2)
    check([(k, b) for _, k, b in got] == [("press", 1), ("release", 1)], "the double click's second pair: %s" % got)
    check(len(got) == 2 and got[0][0] >= sent, "posted at the second release")
    # 1.1 s later a pair arrives as sent.
    time.sleep(1.1)
    send("mousedown:0,300,300")
    check([(k, b) for _, k, b in log.buttons(1)] == [("press", 1)], "a later press arrives at once")
    send("mouseup:0,300,300")
    check([(k, b) for _, k, b in log.buttons(1)] == [("release", 1)], "and its release")
    # Button 1 of the page is X's middle button.
    send("mousedown:1,300,300", "mouseup:1,300,300")
    check([(k, b) for _, k, b in log.buttons(2)] == [("press", 2), ("release", 2)], "button 1 as X button 2")
    # One click per 40 pixels; down the page is button 5, right button 7.
    for command, want in [("wheel:120", [5] * 3), ("wheel:-40", [4]), ("wheel:10", [5]), ("hwheel:-80", [6] * 2)]:
        send(command)
        got = log.buttons(2 * len(want))
        check([b for _, k, b in got if k == "press"] == want and log.quiet(0.2), "%s: %s" % (command, got))
    # Numbers not in the "%d" forms do nothing.
    send("wheel:12x", "mousedown:0,300", "mousemove:1,2,3", "wheel:")
    check(log.quiet(0.5), "malformed commands post nothing")


def keys(log, send, jp):
    """Keys by the page's names, the latches, the ex-bind key and text."""
    shift = 1
    control = 4

    def typed(count, *commands):
        log.drain()
        send(*commands)
        # None expected: a quiet log within two seconds is the check.
        return log.key_presses(count, LIMIT_S if count else 2.0)

    cases = [
        # (commands, the key presses' keysyms, which must carry shift)
        (["keydown:A", "keyup:A"], [(0x41, True)]),
        (["keydown:Shift", "keydown:a", "keyup:a", "keyup:Shift"], [(0x41, True)]),
        (["keydown:%E3%81%A1", "keyup:%E3%81%A1"], [(0x61, False)]),
        (["keydown:ExBindKey", "keydown:A", "keyup:A", "keyup:ExBindKey"], [(0x61, False)]),
        (["keydown:NoSuchKey", "keyup:NoSuchKey"], []),
        (["text:%E3%81%82"], [(HIRAGANA_A, None)]),
        (["text:a%FFb"], [(0x61, None), (0x62, None)]),
    ]
    if jp:
        # On the JIS layout the shifted 2 is '"', the kana key of 'a' is 'a'.
        cases.append((["keydown:%22", "keyup:%22"], [(0x22, True)]))
    for commands, want in cases:
        got = typed(len(want), *commands)
        ok = [s for s, _ in got] == [s for s, _ in want]
        ok = ok and all(w is None or bool(state & shift) == w for (_, state), (_, w) in zip(got, want))
        check(ok, "%s: %s" % (" ".join(commands), [(hex(s), st) for s, st in got]))
    got = typed(1, "keydown:Control", "keydown:c", "keyup:c", "keyup:Control")
    check([s for s, _ in got] == [0x63] and got[0][1] & control != 0,
          "control latch: %s" % [(hex(s), st) for s, st in got])


class TextField:
    """textfield's window: its text after every change."""

    def __init__(self, path, env, geometry):
        env = dict(env, QT_QPA_PLATFORM="xcb")
        self.p = subprocess.Popen([path, "--geometry", geometry], stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.split())

    def line(self, word, timeout):
        """The fields after `word` of the line it starts once it came, else
        None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                f = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            if f and f[0] == word:
                return f[1:]
        return None

    def text_until(self, want, timeout=WAIT_S):
        """The field's text once it equals `want`, else the last one seen
        when the field stays unchanged for `timeout`."""
        text = None
        while text != want:
            try:
                f = self.lines.get(timeout=timeout)
            except queue.Empty:
                break
            if f and f[0] == "text":
                text = bytes.fromhex(f[1] if len(f) > 1 else "").decode("utf-8", "replace")
        return text

    def close(self):
        self.p.terminate()
        self.p.wait(timeout=WAIT_S)


def text_field(tool, send):
    """"text:" into an ordinary toolkit program: a Qt line edit, clicked
    into through the control, holds exactly the decoded text afterwards,
    also when the text has more different characters than the keyboard
    has spare keys (bound in turns)."""
    left, top, width, height = 1100, 100, 600, 60
    field = TextField(tool, dict(os.environ), "%dx%d+%d+%d" % (width, height, left, top))
    try:
        # Clicked into where it is, as a remote user gives it the focus.
        shown = field.line("shown", LIMIT_S)
        if shown is not None and len(shown) == 4:
            fx, fy, fw, fh = (int(v) for v in shown)
            x, y = fx + fw // 2, fy + fh // 2
            send("mousedown:0,%d,%d" % (x, y), "mouseup:0,%d,%d" % (x, y))
        ready = shown is not None and field.line("ready", LIMIT_S) is not None
        check(ready, "the text field has the focus (shown: %s)" % shown)
        if not ready:
            return
        # '+' is a blank and "%2B" a plus; an invalid byte is left out.
        send("text:Hello+W%C3%B6rld%21+%E3%81%82%E6%BC%A2%FF%2B%25")
        want = "Hello W\u00f6rld! \u3042\u6f22+%"
        got = field.text_until(want, timeout=LIMIT_S)
        check(got == want, "typed into the field: %r" % got)
        # Every printable ASCII character but the blank, all %-encoded, and
        # 80 kana: more different characters than a keyboard has keycodes
        # without symbols.
        ascii_part = "".join(chr(c) for c in range(0x21, 0x7F))
        kana = "".join(chr(c) for c in range(0x3041, 0x3091))
        extra = ascii_part + kana
        send("text:" + urllib.parse.quote(extra, safe=""))
        got = field.text_until(want + extra, timeout=LIMIT_S)
        if ON_TIME or got == want + extra:
            check(got == want + extra, "a long text typed in turns: %r" % (got[len(want):] if got else got))
        else:
            # Every key of every turn arrived, none lost or doubled.
            print("sanitizer build: the text field read a turn late: %r" % (got[len(want):] if got else got))
            check(got is not None and len(got) == len(want + extra) and got.startswith(want),
                  "a long text typed in turns, as many characters: %r" % (got[len(want):] if got else got))
    finally:
        field.close()


def size_change(port, uid):
    """The next request after an xrandr mode change restarts the capture at
    the new size."""
    subprocess.run(["xrandr", "--output", "DUMMY0", "--mode", "1280x720"], check=False, timeout=20)
    r, status = None, 0
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        _, status, _, body = curl(port, "/remotecap.bin?U=%s&D=1" % uid)
        r = remotecap.parse(body) if status == 200 else None
        if r and (r["width"], r["height"]) == (1280, 720):
            break
        time.sleep(0.2)
    check(r is not None and (r["width"], r["height"]) == (1280, 720),
          "the picture follows the new size: %s (%d)" % (((r["width"], r["height"]) if r else None), status))
    if r:
        check((r["x0"], r["x1"], r["y0"], r["y1"]) == (0, 1279, 0, 719), "a full box at the new size")


def sound(port):
    """Sound option 2 (none) records nothing; option 0 (stereo, ZE-ADPCM)
    brings the default input device (SDL's disk input here) to
    "/remote.wav"."""
    uid = start_control(port, 0x2021)
    deadline = time.monotonic() + 1.5
    while time.monotonic() < deadline:
        curl(port, "/remotecap.bin?U=%s" % uid)
    body = webaudio.fetch(port, "/remote.wav?U=%s" % uid)[2]
    check(len(body) <= 2, "no sound with option 2: %r" % body[:8])
    uid = start_control(port, 0x2000)
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        curl(port, "/remotecap.bin?U=%s" % uid)
        body = webaudio.fetch(port, "/remote.wav?U=%s" % uid)[2]
        if len(body) > 6:
            break
    check(len(body) > 6 and body[1] == 0x81, "stereo ZE-ADPCM blocks: %r" % body[:8])


def main():
    harness, keylog, textfield, webdata = sys.argv[1:5]
    dummy = sys.argv[5:] == ["--dummy"]
    why = missing("curl", "xdotool", *(["setxkbmap", "xrandr"] if dummy else []))
    if why:
        print("SKIP:", why)
        return 77
    if dummy and subprocess.run(["setxkbmap", "jp"], timeout=20).returncode != 0:
        print("SKIP: setxkbmap jp failed")
        return 77
    # A key held across a slow moment must not repeat (the session is ours).
    if shutil.which("xset"):
        subprocess.run(["xset", "r", "off"], timeout=20)
    tmp = tempfile.mkdtemp(prefix="zem-remote-input-")
    logs = []
    try:
        h, port, log = serve_with_keylog(tmp, webdata, keylog, logs)
        pump = Pump(h)
        pump.start(40000)
        uid = start_control(port)

        def send(*commands):
            """The commands back to back on one connection: the timing of
            clicks and keys must not depend on starting a process each."""
            urls = ["http://127.0.0.1:%d/remote?U=%s&D=%s" % (port, uid, c) for c in commands]
            args = ["curl", "-s", "--max-time", "20", "-w", "%{http_code}\n"]
            for url in urls:
                args += ["-o", os.devnull, url]
            codes = subprocess.run(args, capture_output=True, text=True).stdout.split()
            check(codes == ["200"] * len(commands), "%s answer %s" % (" ".join(commands), codes))

        with KeepAlive(port, uid) as alive:
            r = first_picture(port, uid)
            check(r is not None and r["mode"] == "rect", "the first picture")
            mouse(log, send)
            keys(log, send, dummy)
            pump.ensure(30, 45000)
            text_field(textfield, send)
            if dummy:
                pump.ensure(25)
                size_change(port, uid)
            check(not alive.ended(), "the control ran on while pictures were asked for")
        pump.ensure(25)
        sound(port)
        pump.finish()
        check(h.close() == 0, "harness exit")
    finally:
        for log in logs:
            log.close()
        shutil.rmtree(tmp, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
