#!/usr/bin/env python3
"""Screnvo's own global hot keys, in `xsession.sh --size 1280x720`: with the
shortcut switch on, the program holds every enabled combination once its
status window shows (a second client, the harness, can register none of
them); after SIGTERM's quit they are free again. Exit 77 outside a session
or without xdotool.

    screnvo_hotkeys.py SCRENVO HARNESS
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE_S = 15


def wait_for(what, check, timeout=DEADLINE_S):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


def registered_elsewhere(harness, env):
    """How many hot keys a second client can register (then releases)."""
    with tempfile.TemporaryDirectory(prefix="screnvo-other-") as home:
        other = dict(env, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_QPA_PLATFORM="offscreen")
        r = subprocess.run([harness, "-c", "load; hotkeys-install; hotkeys-uninstall"], env=other,
                           capture_output=True, text=True, timeout=DEADLINE_S)
    assert r.returncode == 0, r
    for line in r.stdout.splitlines():
        ev = json.loads(line)
        if ev.get("ev") == "hotkeys-installed":
            return ev["registered"]
    raise SystemExit(f"no hotkeys-installed event: {r.stdout}")


def main():
    screnvo, harness = sys.argv[1], sys.argv[2]
    if shutil.which("xdotool") is None or not os.environ.get("DISPLAY"):
        print("skip: needs xdotool and the display of scripts/xsession.sh")
        return 77
    free = registered_elsewhere(harness, dict(os.environ))
    assert free > 0, free

    home = tempfile.mkdtemp(prefix="screnvo-hotkeys-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("QT_QPA_PLATFORM", None)
    os.makedirs(os.path.join(home, ".config", "Screnvo"))
    with open(os.path.join(home, ".config", "Screnvo", "Screnvo.conf"), "w") as f:
        f.write("[General]\nBasic_Shortcut=2\n")  # stored 2: on
    app = subprocess.Popen([screnvo], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # Start-up registers the keys right after it shows the status item.
        wait_for("the status window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(app.pid)], env=env, capture_output=True,
            text=True).stdout.split())
        held = registered_elsewhere(harness, dict(os.environ))
        assert held == 0, f"{held} of {free} hot keys were free while Screnvo ran"
        app.send_signal(signal.SIGTERM)
        _, err = app.communicate(timeout=DEADLINE_S)
        assert app.returncode == 0, (app.returncode, err)
        assert registered_elsewhere(harness, dict(os.environ)) == free
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        shutil.rmtree(home, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
