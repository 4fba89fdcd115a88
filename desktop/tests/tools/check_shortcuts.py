"""The shortcut settings dialog through screnvo-harness on an Xvfb display
of the test's own: function 27 given Super+Shift+J in the dialog and OK
grabs the new keys (keylog no longer sees them) and frees Super+Shift+K
(keylog sees it); giving it a switched-on entry's keys is refused with the
message. Exits 77 without Xvfb or xdotool.

    check_shortcuts.py HARNESS KEYLOG"""
import subprocess
import sys
import tempfile

from check_hotkeys import own_xvfb
from harness_run import Session, check, finish

TIMEOUT_S = 10
X_J, X_K = 44, 45  # evdev keycodes


def typed(env, keylog, keys):
    """The X keycodes of the key presses keylog saw while xdotool typed keys,
    then a marker key (Escape, 9)."""
    log = subprocess.Popen([keylog], stdout=subprocess.PIPE, text=True, env=env)
    try:
        check(log.stdout.readline().startswith("ready"), "keylog ready")
        subprocess.run(["xdotool", "key"] + keys.split() + ["Escape"], env=env, check=True, timeout=TIMEOUT_S)
        seen = []
        for _ in range(16):
            line = log.stdout.readline()
            if line.startswith("key press "):
                seen.append(int(line.split()[2]))
                if seen[-1] == 9:
                    break
        return seen
    finally:
        log.terminate()
        log.wait(timeout=TIMEOUT_S)


def main():
    harness, keylog = sys.argv[1], sys.argv[2]
    with own_xvfb() as env:
        with tempfile.TemporaryDirectory() as home:
            s = Session(harness, home, env)
            s.send("launch")
            s.send("hotkeys-install")
            _, ev = s.until("hotkeys-installed")
            check(ev is not None and ev["registered"] == 32, "the built-in keys registered: %s" % ev)
            check(X_K not in typed(env, keylog, "super+shift+k"), "function 27's Super+Shift+K is grabbed")

            s.send("dialog DlgSetupShortcut")
            s.send("dlg-set m_PopShortcutNormal #27")
            # Function 0's keys (Super+Shift+0) are refused.
            s.send("dlg-set m_PopShortcutNormalKey 0")
            s.send("dlg-press OnShortcutUpdateNormal")
            _, ev = s.until("dialog")
            check(ev is not None and ev["text"].startswith("既に同じキー設定のショートカットがあります"),
                  "the refusal: %s" % ev)
            s.send("dlg-set m_PopShortcutNormalKey J")
            s.send("dlg-press OnShortcutUpdateNormal")
            s.send("dlg-press OK")
            _, ev = s.until("dialog-end")
            check(ev is not None and ev["code"] == 1, "the dialog ended with OK: %s" % ev)

            seen = typed(env, keylog, "super+shift+j super+shift+k")
            check(X_J not in seen and X_K in seen, "J grabbed, K free: %s" % seen)
            s.send("grabs")
            s.send("hotkey 32")  # no such function: marks the list's end
            seen, _ = s.until("hotkey")
            grab27 = [e for e in seen if e.get("ev") == "grab" and e["id"] == 27]
            check(len(grab27) == 1 and grab27[0]["keycode"] == 38, "grabs lists function 27 on J: %s" % grab27)
            s.close()
    finish()


if __name__ == "__main__":
    main()
