"""The tool box on an X display with a window manager (run inside
scripts/xsession.sh --wm): with keylog focused, an xdotool click on the
execute button over a selected control+a system shortcut types Control+a
into keylog, which keeps the focus; built-in function 27 run from the list
shows the on-screen keyboard; the display sleep question answered OK puts
the displays to sleep (a harness event).

    check_toolbox.py HARNESS KEYLOG"""
import os
import shutil
import sys
import tempfile

from harness_run import KeyLog, Session, check, finish, xdo

MASK_CONTROL = 0x1000
KEYSYM_A, KEYSYM_CONTROL_L = 0x61, 0xFFE3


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
            # Up to two presses and their two releases.
            events = log.take(until=lambda ev: [k for k, _, _ in ev].count("release") >= 2 and len(ev) >= 4)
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
