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
import sys
import tempfile

from harness_run import LIMIT_S, Session, check, finish, inhibitors, logind_tools, run_harness, start_logind, stop_all, wait_until

HARNESS = sys.argv[1]
SKIP = 77
def block_locks(address):
    """(what, who, mode) of every block lock listed."""
    listed = inhibitors(address) or ""
    return [t for t in re.findall(r"\('([^']*)', '([^']*)', '[^']*', '([^']*)'", listed) if t[2] == "block"]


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
    if not logind_tools():
        return SKIP
    tmp = tempfile.mkdtemp(prefix="screnvo-sleeplock-")
    home = os.path.join(tmp, "home")
    procs = []
    try:
        address, mock = start_logind(tmp, procs)
        if address is None:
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
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
