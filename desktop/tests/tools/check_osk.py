"""The on-screen keyboard on an X display with a window manager (run inside
scripts/xsession.sh --wm): xdotool clicks on its keys type into keylog,
which keeps the focus; a locked shift types capitals; hiding the keyboard
leaves no key stuck and showing it presses the locked shift again; the
window's close button turns the keyboard's setting and menu check off.
Xvfb keeps the "us" layout, so the characters are "us" ones.

    check_osk.py HARNESS KEYLOG"""
import subprocess
import sys
import tempfile
import time

from harness_run import Session, check, finish, xcb_keylog, xdo

TAG_SCREEN_KEY = 210005
KEY_A, KEY_B, KEY_2, KEY_SHIFT = 41, 58, 14, 53
# Key rectangles in hundredths of the keyboard's width (x, y, w, h).
RECTS = {KEY_A: (9.8, 19, 5.3, 5), KEY_B: (40.8, 25, 5.3, 5), KEY_2: (12.1, 7, 5.3, 5),
         KEY_SHIFT: (1.5, 25, 10.6, 5)}


def main():
    harness, keylog = sys.argv[1], sys.argv[2]
    env, log = xcb_keylog(keylog)
    xdo(env, "windowactivate", "--sync", log.window)
    with tempfile.TemporaryDirectory() as home:
        s = Session(harness, home, env)
        s.send("load")
        s.send("set Keyboard_Hold 1")
        s.send("set Keyboard_Release 1")
        s.send("launch")
        s.until("launched")
        xdo(env, "windowactivate", "--sync", log.window)
        s.send("menu %d" % TAG_SCREEN_KEY)
        s.send("osk-run 1000")
        s.send("osk-state")
        _, state = s.until("osk-state")
        check(state is not None and state["shown"], "keyboard shown: %s" % state)
        if state is None or "w" not in state:
            s.close()
            log.stop()
            finish()
        check(state["h"] == int(state["w"] * 0.38), "content 0.38 of the width: %s" % state)

        def click(key, button=1):
            x, y, w, h = RECTS[key]
            ratio = state["w"] / 100.0
            xdo(env, "mousemove", "--sync", int(state["x"] + (x + w / 2) * ratio),
                int(state["y"] + (y + h / 2) * ratio))
            xdo(env, "click", button)
            s.send("osk-run 200")

        log.take(0.2)
        click(KEY_A)
        click(KEY_SHIFT)
        click(KEY_2)
        s.send("osk-state")
        _, after = s.until("osk-state")
        # Up to the release of shift (keycode 50) after two characters.
        events = log.take(until=lambda ev: len(log.chars(ev)) >= 2 and ev[-1][:2] == ("release", 50))
        typed = log.chars(events)
        check(typed == "a@", "a, shift, 2 type a@: %s" % events)
        check(events and events[-1][0] == "release" and events[-1][1] == 50, "shift released last: %s" % events)
        check(after is not None and after["states"][KEY_SHIFT] == 0, "shift shows up again")
        check(xdo(env, "getactivewindow") == log.window, "keylog keeps the focus")

        click(KEY_SHIFT, 3)
        click(KEY_A)
        click(KEY_B)
        typed = log.typed(2)
        check(typed == "AB", "a locked shift types AB: %r" % typed)

        s.send("osk hide")
        s.send("osk-run 200")
        # Typed once the harness has hidden the keyboard: its verbs run in
        # order, so its answer to osk-state comes after the hide.
        s.send("osk-state")
        s.until("osk-state")
        xdo(env, "type", "a")
        typed = log.typed(1)
        check(typed == "a", "nothing stuck after hiding: %r" % typed)
        s.send("osk show")
        s.send("osk-run 500")
        log.take(0.2)
        click(KEY_A)
        typed = log.typed(1)
        check(typed == "A", "the locked shift is pressed again on showing: %r" % typed)
        click(KEY_SHIFT)
        log.take(0.2)

        # On every desktop with Keyboard_Workspace, on the current one without.
        frame = xdo(env, "search", "--name", "スクリーンキーボード")
        check(frame != "", "keyboard window found by name")
        for workspace, want in ((1, "-1"), (0, "0")):
            # A window shown again while the window manager is still busy
            # with it can stay where it was on a loaded machine; the user's
            # remedy, showing it again, is tried up to three times.
            seen = ""
            for attempt in range(3):
                s.send("osk hide")
                # The window manager withdraws the hidden window in its own
                # time and clears its desktop then.
                s.send("osk-run 500")
                s.send("set Keyboard_Workspace %d" % workspace)
                s.send("osk show")
                s.send("osk-run 500")
                s.send("osk-state")
                s.until("osk-state")
                deadline = time.monotonic() + 5
                got = xdo(env, "get_desktop_for_window", frame) if frame else ""
                while frame and got != want and time.monotonic() < deadline:
                    s.send("osk-run 200")
                    s.send("osk-state")
                    s.until("osk-state")
                    got = xdo(env, "get_desktop_for_window", frame)
                if got == want:
                    break
                # What the window manager and the program left on the window,
                # for the log of a run that fails.
                props = subprocess.run(["xprop", "-id", frame, "_NET_WM_DESKTOP", "_NET_WM_STATE", "WM_STATE"],
                                       env=env, capture_output=True, text=True, timeout=20).stdout if frame else ""
                seen = " | ".join(line for line in props.split("\n") if line)
                print("desktop with Keyboard_Workspace %d: %s (attempt %d) %s" % (workspace, got, attempt + 1, seen),
                      file=sys.stderr)
            check(got == want, "desktop with Keyboard_Workspace %d: %s %s" % (workspace, got, seen))

        # The close button at the right of openbox's title bar.
        s.send("osk-state")
        _, state = s.until("osk-state")
        if frame:
            xdo(env, "mousemove", "--sync", state["x"] + state["w"] - 8, state["y"] - 10)
            xdo(env, "click", 1)
        s.send("osk-run 1000")
        s.send("expect Basic_ScreenKey 0")
        s.send("menu-dump")
        s.send("osk-state")
        seen, state = s.until("osk-state")
        items = [e for e in seen if e.get("ev") == "item" and e.get("tag") == TAG_SCREEN_KEY]
        check(state is not None and not state["shown"], "closed by its button: %s" % state)
        check(items and not items[0]["checked"], "menu item unchecked: %s" % items)
        s.close()
    log.stop()
    finish()


if __name__ == "__main__":
    main()
