"""Key macros and user scripts through screnvo-harness, inside
scripts/xsession.sh --wm: a recording of xdotool's typing into keylog,
played back into keylog (as fast as the timer goes, with the recorded
timing, and with Super+Shift held by the user), then user scripts: blanks
and quotes as typed, a failing script showing nothing, the menu disabled
while one runs, pkexec's arguments, back-to-back runs. Exits 77 without
an X display or xdotool.

    check_macro.py HARNESS KEYLOG"""
import os
import queue
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

from check_hotkeys import Session
from harness_run import check, finish

TIMEOUT_S = 10
ABC = [("press", 38), ("release", 38), ("press", 56), ("release", 56), ("press", 54), ("release", 54)]


class KeyLog:
    def __init__(self, keylog, env, *args):
        self.p = subprocess.Popen([keylog, *args], stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        check(self.p.stdout.readline().startswith("ready"), "keylog ready")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put((time.monotonic(), line.split()))

    def keys(self, n):
        """The next n key lines as (time, kind, keycode, keysym)."""
        got = []
        while len(got) < n:
            try:
                t, f = self.lines.get(timeout=TIMEOUT_S)
            except queue.Empty:
                break
            if f and f[0] == "key":
                got.append((t, f[1], int(f[2]), f[3]))
        return got

    def drain(self):
        time.sleep(0.3)
        while not self.lines.empty():
            self.lines.get()

    def close(self):
        self.p.terminate()
        self.p.wait(timeout=TIMEOUT_S)


def xdotool(env, *args):
    subprocess.run(["xdotool"] + list(args), env=env, check=True, timeout=TIMEOUT_S)


def macros(harness, keylog, env, home):
    log = KeyLog(keylog, env)
    s = Session(harness, home, env)
    s.send("launch")
    s.until("launched")
    s.send("macro-record-start")
    s.until("macro-recording")
    xdotool(env, "type", "--delay", "100", "abc")
    log.keys(6)
    s.send("macro-record-end 0")
    _, ev = s.until("macro-recorded")
    check(ev is not None and ev["count"] == 6, "six events recorded: %s" % ev)
    s.send("macro-dump 0")
    _, m = s.until("macro")
    events = m["events"] if m else []
    check([(e[1], e[2]) for e in events] == [(0, 1), (0, 0), (11, 1), (11, 0), (8, 1), (8, 0)],
          "a, b, c pressed and released: %s" % events)
    check(os.path.getsize(os.path.join(home, ".Screnvo_Macro.dat")) == 198240, "the macro file written")

    for timing in (0, 1):
        log.drain()
        s.send("macro-timing 0 %d" % timing)
        s.send("macro-play 0")
        _, ev = s.until("macro-played")
        got = log.keys(6)
        check([(k, c) for _, k, c, _ in got] == ABC, "keeptiming %d: keylog got a, b, c again: %s" % (timing, got))
        gaps = [round((b[0] - a[0]) * 1000) for a, b in zip(got, got[1:])]
        print("keeptiming %d: played in %s ms, gaps between keylog's events %s ms (recorded %s)" %
              (timing, ev and ev["ms"], gaps, [b[0] - a[0] for a, b in zip(events, events[1:])]))

    # Super+Shift held by the user (the hot key that started the macro):
    # the a still comes out lower-case.
    log.drain()
    s.send("macro-timing 0 0")
    xdotool(env, "keydown", "super+shift")
    log.keys(2)
    s.send("macro-play 0")
    s.until("macro-played")
    got = [k for k in log.keys(12) if k[2] == 38]
    xdotool(env, "keyup", "super+shift")
    check(got and got[0][1] == "press" and got[0][3] == "61", "a typed lower-case under Super+Shift: %s" % got)
    s.close()
    log.close()


def scripts(harness, env, home):
    bin_dir = os.path.join(home, "bin")
    os.mkdir(bin_dir)
    pkexec = os.path.join(bin_dir, "pkexec")
    with open(pkexec, "w") as f:
        f.write('#!/bin/sh\nfor a in "$@"; do printf \'%s\\n\' "$a" >> "$HOME/pkexec-args"; done\nexit 126\n')
    os.chmod(pkexec, stat.S_IRWXU)
    env = dict(env, PATH=bin_dir + ":" + env.get("PATH", ""))
    s = Session(harness, home, env)
    s.send("launch")
    s.until("launched")
    for text in ('touch "$HOME/a b"', "printf '%s' \"x y\" > \"$HOME/q\"", "exit 3"):
        s.send("script-text " + text)
        s.send("script-wait")
        seen, ev = s.until("script-done")
        check(ev is not None and ev["dialogCount"] == 0, "%s: dialog count back to 0: %s" % (text, ev))
        check(not any(e.get("ev") == "dialog" for e in seen), "%s: nothing shown: %s" % (text, seen))
    check(os.path.exists(os.path.join(home, "a b")), "the file with the blank")
    with open(os.path.join(home, "q")) as f:
        check(f.read() == "x y", "the quoted words written as typed")

    # While a script runs every menu item is disabled.
    s.send("script-text sleep 1")
    s.send("menu-dump")
    s.send("script-wait")
    seen, _ = s.until("script-done")
    items = [e for e in seen if e.get("ev") == "item" and e["tag"] >= 0]
    check(items and not any(e["enabled"] for e in items), "every item disabled while a script runs")
    s.send("menu-dump")
    s.send("macro-dump 0")
    seen, _ = s.until("macro")
    items = [e for e in seen if e.get("ev") == "item" and e["title"] == "終了"]
    check(items and items[0]["enabled"], "enabled again afterwards: %s" % items)

    # With administrator rights: pkexec gets the shell and the text, and
    # its refusal shows nothing.
    s.send("script-text echo \"$HOME\" admin")
    s.send("script-wait")
    seen, ev = s.until("script-done")
    with open(os.path.join(home, "pkexec-args")) as f:
        check(f.read() == '/bin/sh\n-c\necho "$HOME"\n', "pkexec's arguments")
    check(ev is not None and ev["dialogCount"] == 0 and not any(e.get("ev") == "dialog" for e in seen),
          "a refusal shows nothing: %s" % seen)

    # Two runs back to back each run their own command once.
    s.send("script-text echo one >> one")
    s.send("script-text echo two >> two")
    s.send("script-wait")
    s.until("script-done")
    for name in ("one", "two"):
        with open(os.path.join(home, name)) as f:
            check(f.read() == name + "\n", "%s ran once" % name)
    s.close()


def main():
    harness, keylog = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        print("no X display or no xdotool: skipped")
        sys.exit(77)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory() as home:
        macros(harness, keylog, env, home)
    with tempfile.TemporaryDirectory() as home:
        scripts(harness, env, home)
    finish()


if __name__ == "__main__":
    main()
