#!/usr/bin/env python3
"""Sleep and wake from logind: on a private bus with python3-dbusmock's
logind stand-in (named in SCRENVO_LOGIN1_BUS), the launched controller
holds a "delay" lock for sleep, PrepareForSleep(true) runs the sleep
handler and releases the lock, PrepareForSleep(false) runs the
wake handler and takes the lock again. Without logind on the bus the
launch goes on with one line on stderr. Exits 77 without dbus-daemon,
gdbus or python3-dbusmock.

usage: check_logind.py SCRENVO-HARNESS
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

from harness_run import LIMIT_S, check, finish, gdbus, inhibitors, logind_tools, run_harness, start_logind, stop_all, wait_until

HARNESS = sys.argv[1]
SKIP = 77


def screnvo_lock(address):
    listed = inhibitors(address) or ""
    return "'Screnvo'" in listed and "'delay'" in listed and "'sleep'" in listed


def emit_sleep(address, starting):
    r = gdbus(address, "--method", "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.login1.Manager",
              "PrepareForSleep", "b", "[<%s>]" % ("true" if starting else "false"))
    check(r.returncode == 0, "PrepareForSleep %s sent: %s" % (starting, r.stderr))


def main():
    if not logind_tools():
        return SKIP
    tmp = tempfile.mkdtemp(prefix="screnvo-logind-")
    home = os.path.join(tmp, "home")
    procs = []
    try:
        address, mock = start_logind(tmp, procs)
        if address is None:
            return SKIP

        hproc = subprocess.Popen([HARNESS, "--home", home, "-c",
                                  "launch; wait step:sleep 20000; wait step:wake 20000; sleep 2000; terminate"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, SCRENVO_LOGIN1_BUS=address))
        procs.append(hproc)
        timer = threading.Timer(LIMIT_S, hproc.kill)
        timer.start()
        seen = {}
        for line in hproc.stdout:
            if not line.startswith("{"):
                continue
            e = json.loads(line)
            if e["ev"] == "launched":
                seen["launch"] = wait_until(lambda: screnvo_lock(address))
                emit_sleep(address, True)
            elif e["ev"] == "step" and e["name"] == "sleep":
                seen["sleep"] = wait_until(lambda: not screnvo_lock(address))
                emit_sleep(address, False)
            elif e["ev"] == "step" and e["name"] == "wake":
                seen["wake"] = wait_until(lambda: screnvo_lock(address))
        rc = hproc.wait()
        timer.cancel()
        err = hproc.stderr.read()
        check(rc == 0, "harness exit %d: %s" % (rc, err))
        check(seen.get("launch"), "the delay lock for sleep is held after launch: %s" % inhibitors(address))
        check(seen.get("sleep"), "released after the sleep handler")
        check(seen.get("wake"), "taken again after wake")

        # No logind on the bus: the launch goes on, one line says so.
        mock.terminate()
        mock.wait(timeout=LIMIT_S)
        rc, events, err = run_harness(HARNESS, home, "launch; terminate", {"SCRENVO_LOGIN1_BUS": address})
        check(rc == 0 and any(e["ev"] == "launched" for e in events), "launch without logind (exit %d)" % rc)
        lines = [line for line in err.splitlines() if "logind" in line]
        check(len(lines) == 1, "one stderr line about logind: %s" % lines)
    finally:
        stop_all(procs)
        shutil.rmtree(tmp, ignore_errors=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
