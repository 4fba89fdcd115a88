"""The tool box on an X display with a window manager (run inside
scripts/xsession.sh --wm): with keylog focused, an xdotool click on the
execute button over a selected control+a system shortcut types Control+a
into keylog, which keeps the focus; built-in function 27 run from the list
shows the on-screen keyboard; the display sleep question answered OK puts
the displays to sleep (a harness event).

    check_toolbox.py HARNESS KEYLOG"""
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from harness_run import Session, check, finish

TIMEOUT_S = 10
MASK_CONTROL = 0x1000
KEYSYM_A, KEYSYM_CONTROL_L = 0x61, 0xFFE3


class KeyLog:
    def __init__(self, keylog, env):
        self.p = subprocess.Popen([keylog, "--geometry", "400x200+50+50"], stdout=subprocess.PIPE, text=True,
                                  env=env)
        self.lines = queue.Queue()
        first = self.p.stdout.readline().split()
        self.window = first[1] if len(first) > 1 and first[0] == "ready" else ""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.split())

    def take(self, wait_s=0.5):
        """The key events seen so far, as (press|release, keycode, keysym)."""
        out = []
        deadline = time.time() + wait_s
        while True:
            try:
                w = self.lines.get(timeout=max(0.0, deadline - time.time()))
            except queue.Empty:
                return out
            if len(w) >= 5 and w[0] == "key":
                out.append((w[1], int(w[2]), int(w[3], 16)))

    def stop(self):
        self.p.terminate()
        self.p.wait(timeout=TIMEOUT_S)


def xdo(env, *args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], env=env, capture_output=True, text=True,
                          timeout=TIMEOUT_S).stdout.strip()


def listing(s):
    s.send("toolbox-list")
    _, ev = s.until("toolbox-list")
    return ev or {"rows": []}


def main():
    harness, keylog = sys.argv[1], sys.argv[2]
    if not shutil.which("xdotool") or not os.environ.get("DISPLAY"):
        print("xdotool or an X display missing: skipped")
        sys.exit(77)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    log = KeyLog(keylog, env)
    check(log.window != "", "keylog ready")
    with tempfile.TemporaryDirectory() as home:
        s = Session(harness, home, env)
        s.send("launch")
        s.until("launched")
        xdo(env, "windowactivate", "--sync", log.window)
        s.send("toolbox show")
        s.until("toolbox")
        s.send("osk-run 1000")
        s.send("toolbox-add-system 0 %d control-a" % MASK_CONTROL)
        rows = listing(s)["rows"]
        system = [i for i, r in enumerate(rows) if r["kind"] == 3]
        check(len(system) == 1 and rows[system[0]]["text"] == "control-a : ⌃A", "the system row: %s" % rows[-1:])
        if system:
            s.send("toolbox-select %d" % system[0])
            state = listing(s)
            check(state["selected"] == system[0] and state["delEnabled"], "selected, delete enabled: %s" % state)
            log.take(0.2)
            xdo(env, "mousemove", "--sync", state["bx"], state["by"])
            xdo(env, "click", 1)
            s.send("osk-run 500")
            events = log.take(1.0)
            presses = [sym for kind, _, sym in events if kind == "press"]
            check(presses == [KEYSYM_CONTROL_L, KEYSYM_A], "Control+a typed into keylog: %s" % events)
            check(events and events[-1][0] == "release", "everything released: %s" % events)
            check(xdo(env, "getactivewindow") == log.window, "keylog keeps the focus")

        keyboard = [i for i, r in enumerate(rows) if r["kind"] == 0 and r["index"] == 27]
        check(len(keyboard) == 1, "function 27 listed")
        if keyboard:
            s.send("toolbox-run %d" % keyboard[0])
            s.send("osk-run 500")
            s.send("osk-state")
            seen, state = s.until("osk-state")
            check(any(e.get("ev") == "toolbox-func" and e.get("no") == 27 for e in seen), "function 27 ran")
            check(state is not None and state["shown"], "the keyboard is shown: %s" % state)

        s.send("answer DlgMessage 1")
        s.send("toolbox-display-sleep")
        seen, ev = s.until("display-sleep")
        check(ev is not None, "display sleep after OK")
        check(any(e.get("ev") == "dialog" and e.get("text") == "ディスプレイをスリープさせます" for e in seen),
              "the question was asked: %s" % seen)
        s.send("toolbox hide")
        s.close()
    log.stop()
    finish()


if __name__ == "__main__":
    main()
