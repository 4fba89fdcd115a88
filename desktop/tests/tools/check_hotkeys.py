"""Hot keys through screnvo-harness on an Xvfb display of the test's own:
xdotool's Super+Shift+V starts and ends a recording, with Num Lock on too;
function 8 puts the pointer at the display's centre;
with the entry disabled the keys reach keylog instead; a combination
another program holds (a second harness) leaves only that entry
unregistered. Exits 77 without Xvfb or xdotool.

    check_hotkeys.py HARNESS KEYLOG"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

from harness_run import Session, check, finish

TIMEOUT_S = 10


def calls(events):
    return [e["call"] for e in events if e.get("ev") == "hotkey-call"]


def xdotool(env, *keys):
    subprocess.run(["xdotool", "key"] + list(keys), env=env, check=True, timeout=TIMEOUT_S)


def start_xvfb():
    """Xvfb and its display number; tried again when a server started at the
    same moment took the number it picked."""
    for _ in range(5):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                 "-noreset"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        number = number.decode().strip()
        if number and xvfb.poll() is None:
            return xvfb, number
        xvfb.kill()
        xvfb.wait()
    return None, ""


@contextlib.contextmanager
def own_xvfb():
    """The environment of an Xvfb display of the test's own, stopped at the
    end; exits 77 without Xvfb or xdotool."""
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("Xvfb or xdotool not installed: skipped")
        sys.exit(77)
    xvfb, number = start_xvfb()
    if not number:
        print("Xvfb did not start")
        sys.exit(1)
    try:
        yield dict(os.environ, DISPLAY=":" + number)
    finally:
        xvfb.terminate()
        xvfb.wait()


def main():
    harness, keylog = sys.argv[1], sys.argv[2]
    with own_xvfb() as env:
        with tempfile.TemporaryDirectory() as home:
            s = Session(harness, home, env)
            s.send("load")
            s.send("hotkeys-install")
            _, ev = s.until("hotkeys-installed")
            check(ev is not None and ev["registered"] == 32, "all 32 built-in keys registered: %s" % ev)
            for want, numlock in (("screenRec_Start", False), ("screenRec_End", False), ("screenRec_Start", True)):
                if numlock:
                    xdotool(env, "Num_Lock")
                xdotool(env, "super+shift+v")
                s.send("hotkey-wait 5000")
                seen, ev = s.until("hotkey-pressed")
                check(ev is not None and ev["ok"] and calls(seen) == [want],
                      "Super+Shift+V (Num Lock %s) gives %s: %s" % (numlock, want, seen))
            xdotool(env, "Num_Lock")

            # The pointer to the main display's centre.
            s.send("displays")
            s.send("hotkey 8")
            s.until("hotkey")
            where = subprocess.run(["xdotool", "getmouselocation"], env=env, capture_output=True, text=True,
                                   timeout=TIMEOUT_S).stdout
            check(where.startswith("x:512 y:384 "), "pointer at the centre: %s" % where)

            # The entry disabled: the keys reach the window in front.
            s.send("hotkeys-uninstall")
            s.send("set Shortcut_NormalEnable23 0")
            s.send("hotkeys-install")
            _, ev = s.until("hotkeys-installed")
            check(ev is not None and ev["registered"] == 31, "31 keys with one disabled: %s" % ev)
            log = subprocess.Popen([keylog], stdout=subprocess.PIPE, text=True, env=env)
            check(log.stdout.readline().startswith("ready"), "keylog ready")
            xdotool(env, "super+shift+v")
            lines = []
            for _ in range(8):
                line = log.stdout.readline()
                lines.append(line.strip())
                if line.startswith("key press 55 "):
                    break
            log.terminate()
            log.wait(timeout=TIMEOUT_S)
            check(any(l.startswith("key press 55 ") for l in lines), "V reached keylog: %s" % lines)
            s.close()

            # Super+Shift+M held by another program first.
            with tempfile.TemporaryDirectory() as other_home:
                other = Session(harness, other_home, env)
                other.send("load")
                for i in range(32):
                    if i != 1:
                        other.send("set Shortcut_NormalEnable%d 0" % i)
                other.send("hotkeys-install")
                _, ev = other.until("hotkeys-installed")
                check(ev is not None and ev["registered"] == 1, "the other program holds one key: %s" % ev)
                s = Session(harness, home, env)
                s.send("load")
                s.send("set Shortcut_NormalEnable23 1")
                s.send("hotkeys-install")
                s.send("grabs")
                s.send("hotkey 32")
                seen, _ = s.until("hotkey")
                ids = [e["id"] for e in seen if e.get("ev") == "grab"]
                check(1 not in ids and len(ids) == 31, "only function 1 unregistered: %s" % ids)
                xdotool(env, "super+shift+v")
                s.send("hotkey-wait 5000")
                seen, ev = s.until("hotkey-pressed")
                check(calls(seen) == ["screenRec_Start"], "the others still work: %s" % seen)
                s.close()
                other.close()
    finish()


if __name__ == "__main__":
    main()
