#!/usr/bin/env python3
"""Screnvo in the X sessions of scripts/xsession.sh.

Without options (in `xsession.sh --size 1280x720`: no tray host, no window
manager): without DISPLAY the program prints the no-display message and
exits 1; with every switch off only the status window is mapped, 32 pixels
wide at the top right of the display; a click on it opens the status menu;
SIGTERM runs the quit sequence, which rewrites the settings file; on a bus
without logind the launch goes on with one stderr line. With
--in-tray-session or --in-dummy-session: tray_checks, dummy_checks; with
--hotkeys HARNESS: hotkey_checks. Exit 77 outside a session or without
xdotool.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SCRENVO = sys.argv[1]
DEADLINE_S = 15


def wait_for(what, check, timeout=DEADLINE_S):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


def xdotool(env, *args):
    r = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=DEADLINE_S)
    return r.stdout.strip()


def visible_windows(env, pid):
    out = xdotool(env, "search", "--onlyvisible", "--pid", str(pid))
    return [w for w in out.split() if w]


def geometry(env, win):
    out = xdotool(env, "getwindowgeometry", "--shell", win)
    return {k: int(v) for k, v in (line.split("=") for line in out.splitlines()) if k in "XYWIDTHHEIGHT" and k}


def switches_off(home, on=()):
    """A stored settings file with every switch off (stored 1 is off in
    every convention of the file) but those in `on` (stored 2: on); returns
    its path."""
    conf_dir = os.path.join(home, ".config", "Screnvo")
    os.makedirs(conf_dir)
    conf = os.path.join(conf_dir, "Screnvo.conf")
    with open(conf, "w") as f:
        f.write("[General]\n")
        for key in ("Shortcut", "Mirror", "Effect", "ScreenKey", "RecMon", "RecVideoMon", "WebCamera", "ClipViewer",
                    "DeliveryServer", "ZEMServer", "ToolBox", "UseMouseButton", "ReverseWheel", "DisableAppNap"):
            f.write(f"Basic_{key}={2 if key in on else 1}\n")
    return conf


def in_session(prefix, checks, extra_env=None, on=()):
    """Runs the program with every switch off but `on` in the session
    scripts/xsession.sh made, then `checks(env, app)`, which ends it with
    SIGTERM and returns its stderr; the quit must succeed."""
    home = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), **(extra_env or {}))
    env.pop("QT_QPA_PLATFORM", None)
    switches_off(home, on)
    app = subprocess.Popen([SCRENVO], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        checks(env, app)
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        shutil.rmtree(home, ignore_errors=True)
    print("ok")
    return 0


def terminate(app):
    app.send_signal(signal.SIGTERM)
    out, err = app.communicate(timeout=DEADLINE_S)
    assert app.returncode == 0, (app.returncode, err)
    return err


def tray_checks(env, app):
    """Inside `xsession.sh --wm --tray`: the status item is a tray icon, the
    program maps no other window, and a click on the icon opens the menu."""
    wait_for("the tray icon", lambda: visible_windows(env, app.pid))
    time.sleep(0.5)  # nothing else shows up later
    wins = visible_windows(env, app.pid)
    assert len(wins) == 1, wins
    g = geometry(env, wins[0])
    assert g["WIDTH"] <= 48 and g["HEIGHT"] <= 48, g
    xdotool(env, "mousemove", str(g["X"] + g["WIDTH"] // 2), str(g["Y"] + g["HEIGHT"] // 2), "click", "1")
    wait_for("the status menu", lambda: len(visible_windows(env, app.pid)) >= 2)
    xdotool(env, "key", "Escape")
    err = terminate(app)
    assert "tray" in err and "status window" not in err, err


def monitors(env):
    out = subprocess.run(["xrandr", "--listmonitors"], env=env, capture_output=True, text=True,
                         timeout=DEADLINE_S).stdout
    return int(out.splitlines()[0].split(":")[1])


def dummy_checks(env, app):
    """Inside `xsession.sh --server dummy --displays 2`: the first display
    switched off from the status menu ("一時的に無効化する", the first item
    of its submenu) is switched on again by SIGTERM's quit sequence."""
    assert monitors(env) == 2, "not a session with two displays"
    wins = wait_for("the status window", lambda: visible_windows(env, app.pid))
    g = geometry(env, wins[0])
    xdotool(env, "mousemove", str(g["X"] + 10), str(g["Y"] + 5), "click", "1")
    menu = wait_for("the status menu", lambda: [w for w in visible_windows(env, app.pid) if w not in wins])
    m = geometry(env, menu[0])
    # Hovering the first display's item opens its submenu.
    xdotool(env, "mousemove", str(m["X"] + m["WIDTH"] // 3), str(m["Y"] + 11))
    sub = wait_for("the display submenu",
                   lambda: [w for w in visible_windows(env, app.pid) if w not in wins and w not in menu])
    s = geometry(env, sub[0])
    xdotool(env, "mousemove", str(s["X"] + 60), str(s["Y"] + 11), "click", "1")
    wait_for("the display switched off", lambda: monitors(env) == 1)
    terminate(app)
    assert monitors(env) == 2, "the quit sequence left a display off"


def status_window_checks(env, app):
    """Inside `xsession.sh --size 1280x720` (no tray host, no window
    manager): only the status window is mapped, 32 pixels wide at the top
    right; a click opens the menu; SIGTERM's quit rewrites the settings."""
    conf = os.path.join(env["XDG_CONFIG_HOME"], "Screnvo", "Screnvo.conf")
    wins = wait_for("the status window", lambda: visible_windows(env, app.pid))
    assert len(wins) == 1, wins
    g = geometry(env, wins[0])
    assert g["WIDTH"] == 32 and g["X"] + g["WIDTH"] == 1280 and g["Y"] == 0, g
    before = os.stat(conf).st_mtime_ns

    # A click on the status window opens the menu.
    xdotool(env, "mousemove", str(g["X"] + 10), "5", "click", "1")
    wait_for("the status menu", lambda: len(visible_windows(env, app.pid)) >= 2)
    xdotool(env, "key", "Escape")

    err = terminate(app)
    assert "status window" in err, err
    if "SCRENVO_LOGIN1_BUS" in env:
        assert err.count("no logind on the bus") == 1, err
    assert os.stat(conf).st_mtime_ns != before
    text = open(conf).read()
    assert "\nBasic_ZEMServer=1\n" in text and "\nBasic_Shortcut=1\n" in text, text


def registered_elsewhere(harness):
    """How many hot keys a second client (the harness) can register; it
    releases them again."""
    with tempfile.TemporaryDirectory(prefix="screnvo-other-") as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_QPA_PLATFORM="offscreen")
        r = subprocess.run([harness, "-c", "load; hotkeys-install; hotkeys-uninstall"], env=env, capture_output=True,
                           text=True, timeout=DEADLINE_S)
    assert r.returncode == 0, r
    for line in r.stdout.splitlines():
        ev = json.loads(line)
        if ev.get("ev") == "hotkeys-installed":
            return ev["registered"]
    raise SystemExit(f"no hotkeys-installed event: {r.stdout}")


def hotkey_checks(harness):
    """With the shortcut switch on, the program holds every hot key once its
    status window shows (start-up registers them right after showing the
    status item), and frees them at quit."""
    free = registered_elsewhere(harness)
    assert free > 0, free

    def checks(env, app):
        wait_for("the status window", lambda: visible_windows(env, app.pid))
        held = registered_elsewhere(harness)
        assert held == 0, f"{held} of {free} hot keys were free while Screnvo ran"
        terminate(app)
        assert registered_elsewhere(harness) == free

    return checks


def main():
    if sys.argv[2:] == ["--in-tray-session"]:
        return in_session("screnvo-tray-", tray_checks)
    if sys.argv[2:] == ["--in-dummy-session"]:
        return in_session("screnvo-dummy-", dummy_checks)
    if shutil.which("xdotool") is None or not os.environ.get("DISPLAY"):
        print("skip: needs xdotool and the display of scripts/xsession.sh")
        return 77
    if sys.argv[2:3] == ["--hotkeys"]:
        return in_session("screnvo-hotkeys-", hotkey_checks(sys.argv[3]), on=("Shortcut",))

    # No display.
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("QT_QPA_PLATFORM", None)
    r = subprocess.run([SCRENVO], env=env, capture_output=True, text=True, timeout=DEADLINE_S)
    assert r.returncode == 1, r
    assert "Screnvo: no X display (DISPLAY is not set)." in r.stderr, r.stderr

    # A private bus without logind: the launch goes on with one line.
    bus = None
    extra = {}
    if shutil.which("dbus-daemon"):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        extra["SCRENVO_LOGIN1_BUS"] = bus.stdout.readline().strip()
    try:
        return in_session("screnvo-x-", status_window_checks, extra)
    finally:
        if bus is not None:
            bus.terminate()
            bus.wait(timeout=DEADLINE_S)


if __name__ == "__main__":
    sys.exit(main())
