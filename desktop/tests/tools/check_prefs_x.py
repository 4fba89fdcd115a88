"""The preferences dialog's mouse-button assignment on an X display with a
window manager (run inside scripts/xsession.sh --wm): while button 4 waits
for its key the dialog holds the keyboard, so xdotool's Super+Shift+V
reaches neither the hot key nor keylog and becomes the button's key; after
the assignment the same hot key works again; once the dialog is closed
the fourth button types the new key into keylog. The button is pressed the
moment the dialog opens, before X has mapped its window. Exits 77 without an X
display or xdotool.

    check_prefs_x.py HARNESS KEYLOG"""
import sys
import tempfile

from check_prefs import prefs, pump
from harness_run import Session, check, finish, xcb_keylog, xdo

# X key codes of Xvfb's evdev keymap, and the flag words of the modifiers.
SUPER_L, SHIFT_L, KEY_V = 133, 50, 55
FLAG_SHIFT, FLAG_COMMAND = 0x20000, 0x100000
MAC_V = 9


def button_text(s):
    s.send("dlg-dump")
    seen, _ = s.until("dlg-dump")
    texts = [e.get("text") for e in seen if e.get("name") == "m_Button4"]
    return texts[0] if texts else None


def hot_key_fired(s, ms):
    """The calls of a hot key pressed within `ms`; [] when none fired."""
    s.send("hotkey-wait %d" % ms)
    seen, ev = s.until("hotkey-pressed")
    return [e["call"] for e in seen if e.get("ev") == "hotkey-call"] if ev and ev["ok"] else []


def main():
    harness, keylog = sys.argv[1], sys.argv[2]
    env, log = xcb_keylog(keylog)
    with tempfile.TemporaryDirectory() as home:
        s = Session(harness, home, env)
        s.send("load")
        s.send("set Basic_UseMouseButton 1")
        s.send("save")
        s.send("launch")
        s.until("launched")
        s.send("hotkeys-install")
        _, ev = s.until("hotkeys-installed")
        check(ev is not None and ev["registered"] > 0, "hot keys registered: %s" % ev)

        # The dialog on the Mouse page, button 4 waiting for its key.
        s.send("prefs open 4")
        s.send("dlg-press m_Button4")
        _, ev = s.until("dlg-press")
        check(ev is not None and ev["ok"], "button 4 pressed: %s" % ev)
        pump(s, 300)
        log.take(0.2)

        xdo(env, "key", "super+shift+v")
        check(hot_key_fired(s, 800) == [], "no hot key while the button waits")
        pump(s, 300)
        typed = log.take(0.3)
        check(typed == [], "keylog saw nothing while the dialog holds the keyboard: %s" % typed)
        # xdotool lets go of the modifiers before the V: each release is a
        # change of the flags, so V's release stores no modifier and no key.
        p = prefs(s)
        check((p.get("Basic_Button4Flags"), p.get("Basic_Button4Keycode")) == (0, -1),
              "modifiers let go first leave button 4 empty: %s" % p)
        check(button_text(s) == "設定変更", "V's release ended the assignment")

        # The keyboard released: the hot key works again.
        xdo(env, "key", "super+shift+v")
        check(hot_key_fired(s, 3000) == ["screenRec_Start"], "the hot key after the assignment")
        pump(s, 300)

        # Assigned again the way a user types it: Super held around V.
        s.send("dlg-press m_Button4")
        s.until("dlg-press")
        pump(s, 200)
        xdo(env, "keydown", "super")
        xdo(env, "key", "v")
        pump(s, 300)
        p = prefs(s)
        check((p.get("Basic_Button4Flags"), p.get("Basic_Button4Keycode")) == (FLAG_COMMAND, MAC_V),
              "Super+V assigned to button 4: %s" % p)
        xdo(env, "keyup", "super")
        check(hot_key_fired(s, 300) == [], "no hot key from the assignment")
        check(button_text(s) == "設定変更", "the second assignment ended")

        # Closed: the button grabs follow the page and button 4 types the key.
        s.send("dlg-press OK")
        s.until("dlg-press")
        pump(s, 800)
        xdo(env, "windowactivate", "--sync", log.window)
        log.take(0.3)
        xdo(env, "mousemove", "--sync", 250, 150)
        xdo(env, "click", 8)
        pump(s, 300)
        def typed_and_let_go(ev):
            kinds = [k for k, _, _ in ev]
            return {KEY_V, SUPER_L} <= {c for k, c, _ in ev if k == "press"} and \
                kinds.count("release") >= kinds.count("press")

        keys = [(kind, code) for kind, code, _ in log.take(until=typed_and_let_go)]
        pressed = [code for kind, code in keys if kind == "press"]
        check(KEY_V in pressed and SUPER_L in pressed and SHIFT_L not in pressed,
              "button 4 typed Super+V into keylog: %s" % keys)
        s.close()
    log.stop()
    finish()


if __name__ == "__main__":
    main()
