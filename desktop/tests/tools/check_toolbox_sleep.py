#!/usr/bin/env python3
"""The tool box's sleep lock against python3-dbusmock's logind stand-in on
a private bus (named in SCRENVO_LOGIN1_BUS): the box on holds one "sleep"
"block" lock by "Screnvo" and stores the setting on; off drops it and
stores it off; a harness killed with SIGKILL while on leaves no lock; a
launch with the setting stored on takes the lock again; without logind on
the bus the box returns to off, a stored setting is turned off and the
setting stays off. Exits 77 without dbus-daemon, gdbus or
python3-dbusmock.

usage: check_toolbox_sleep.py SCRENVO-HARNESS
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from harness_run import LIMIT_S, Session, check, finish, run_harness

HARNESS = sys.argv[1]
SKIP = 77
LOGIN1 = ["--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1"]


def mock_python():
    for py in (sys.executable, "/usr/bin/python3"):
        if py and subprocess.run([py, "-c", "import dbusmock"], capture_output=True).returncode == 0:
            return py
    return None


def inhibitors(address):
    r = subprocess.run(["gdbus", "call", "--address", address, *LOGIN1, "--method",
                        "org.freedesktop.login1.Manager.ListInhibitors"], capture_output=True, text=True,
                       timeout=LIMIT_S)
    return r.stdout if r.returncode == 0 else None


def block_locks(address):
    """(what, who, mode) of every block lock listed."""
    listed = inhibitors(address) or ""
    return [t for t in re.findall(r"\('([^']*)', '([^']*)', '[^']*', '([^']*)'", listed) if t[2] == "block"]


def wait_until(cond, seconds=5.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def stored_sleep_off(home, env):
    rc, events, _ = run_harness(HARNESS, home, "load; dump-settings Basic_SleepOff", env)
    for e in events:
        if e.get("ev") == "setting" and e.get("key") == "Basic_SleepOff":
            return str(e["value"])
    return None


def session(home, env):
    s = Session(HARNESS, home, env, timeout_s=20)
    s.send("launch")
    _, ev = s.until("launched")
    check(ev is not None, "launched")
    s.send("toolbox show")
    s.until("toolbox")
    return s


def sleep_switch(s, state):
    s.send("toolbox-sleep " + state)
    _, ev = s.until("toolbox-sleep")
    return ev or {}


def main():
    py = mock_python()
    if not py or not shutil.which("dbus-daemon") or not shutil.which("gdbus"):
        print("skipped: needs dbus-daemon, gdbus and python3-dbusmock")
        return SKIP
    tmp = tempfile.mkdtemp(prefix="screnvo-sleeplock-")
    home = os.path.join(tmp, "home")
    procs = []
    try:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               text=True, cwd=tmp)
        procs.append(bus)
        address = bus.stdout.readline().strip()
        check(address != "", "private bus started")
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address, DBUS_SESSION_BUS_ADDRESS=address)
        mock = subprocess.Popen([py, "-m", "dbusmock", "--system", "--template", "logind"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(mock)
        if not wait_until(lambda: inhibitors(address) is not None, 10):
            print("skipped: the logind stand-in did not start")
            return SKIP
        henv = dict(os.environ, SCRENVO_LOGIN1_BUS=address, QT_QPA_PLATFORM="offscreen")

        s = session(home, henv)
        ev = sleep_switch(s, "on")
        check(ev.get("Basic_SleepOff") == 1 and ev.get("box") and ev.get("held"), "box on: %s" % ev)
        check(block_locks(address) == [("sleep", "Screnvo", "block")], "one sleep block lock: %s" % inhibitors(address))
        check(stored_sleep_off(home, henv) == "1", "the setting is stored on")
        ev = sleep_switch(s, "off")
        check(ev.get("Basic_SleepOff") == 0 and not ev.get("box") and not ev.get("held"), "box off: %s" % ev)
        check(wait_until(lambda: block_locks(address) == []), "the lock is gone: %s" % inhibitors(address))
        check(stored_sleep_off(home, henv) == "0", "the setting is stored off")

        # Killed while on: the lock goes with the process.
        ev = sleep_switch(s, "on")
        check(ev.get("held"), "on again: %s" % ev)
        check(wait_until(lambda: len(block_locks(address)) == 1), "lock held before the kill")
        s.p.kill()
        s.p.wait(timeout=LIMIT_S)
        check(wait_until(lambda: block_locks(address) == []), "no lock after SIGKILL: %s" % inhibitors(address))

        # The stored setting takes the lock again at launch.
        s = session(home, henv)
        check(wait_until(lambda: block_locks(address) == [("sleep", "Screnvo", "block")]),
              "lock taken again at launch: %s" % inhibitors(address))
        s.close()
        check(wait_until(lambda: block_locks(address) == []), "no lock after quit")

        # No logind: the stored setting is turned off; the box stays off.
        mock.terminate()
        mock.wait(timeout=LIMIT_S)
        s = session(home, henv)
        s.send("sleep 1500")
        s.send("toolbox-list")
        _, ev = s.until("toolbox-list")
        check(ev is not None and not ev.get("sleepBox"), "launch without logind shows the box off: %s" % ev)
        ev = sleep_switch(s, "on")
        check(ev.get("Basic_SleepOff") == 0 and not ev.get("box") and not ev.get("held"),
              "no logind: the box returns to off: %s" % ev)
        s.close()
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=LIMIT_S)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
