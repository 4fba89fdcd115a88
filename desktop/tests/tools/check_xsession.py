#!/usr/bin/env python3
"""scripts/xsession.sh itself: every process it starts (X server, window
manager, tray host, PulseAudio) is gone after the session, COMMAND's exit
status comes back, and a missing window manager skips with 77.

usage: check_xsession.py XSESSION.SH
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness_run import LIMIT_S, check, finish

XSESSION = sys.argv[1]
SKIP = 77

# Prints the session's own processes (the script's children) and the
# PulseAudio daemon's id, then ends with status 3.
LIST = 'ps -o pid=,comm= --ppid $PPID; [ -n "${PULSE_RUNTIME_PATH:-}" ] && echo "$(cat "$PULSE_RUNTIME_PATH/pid") pulseaudio"; exit 3'


def alive(pid, comm):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip() == comm
    except OSError:
        return False


def without(tool, tmp):
    """A PATH of links to everything on PATH except `tool`."""
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir)
    for d in os.environ.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(d):
            continue
        for name in os.listdir(d):
            link = os.path.join(bin_dir, name)
            if name != tool and not os.path.lexists(link):
                os.symlink(os.path.join(d, name), link)
    return bin_dir


def main():
    if not shutil.which("Xvfb") or not shutil.which("xdpyinfo"):
        print("skipped: Xvfb or xdpyinfo missing")
        return SKIP
    options = ["--wm"] if shutil.which("openbox") else []
    options += ["--tray"] if shutil.which("trayer") and shutil.which("xdotool") else []
    options += ["--pulse"] if shutil.which("pulseaudio") and shutil.which("pactl") else []
    r = subprocess.run([XSESSION, *options, "--", "sh", "-c", LIST], capture_output=True, text=True, timeout=LIMIT_S)
    if r.returncode == SKIP:
        print("skipped:", r.stderr.strip())
        return SKIP
    check(r.returncode == 3, "COMMAND's status comes back: %d %s" % (r.returncode, r.stderr))
    started = [(int(pid), comm) for pid, comm in (line.split(None, 1) for line in r.stdout.splitlines() if line.strip())
               if comm.strip() != "ps"]
    started = [(pid, comm.strip()) for pid, comm in started]
    comms = {c for _, c in started}
    check("Xvfb" in comms, "the X server was the session's: %s" % started)
    for opt, comm in (("--wm", "openbox"), ("--tray", "trayer"), ("--pulse", "pulseaudio")):
        if opt in options:
            check(comm in comms, "%s started %s: %s" % (opt, comm, started))
    time.sleep(0.2)
    left = [(pid, comm) for pid, comm in started if alive(pid, comm)]
    check(left == [], "nothing left behind: %s" % left)

    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, PATH=without("openbox", tmp))
        r = subprocess.run([XSESSION, "--wm", "--", "true"], capture_output=True, text=True, timeout=LIMIT_S,
                           env=env)
        check(r.returncode == SKIP and "openbox" in r.stderr, "no openbox: 77 (%d, %s)" % (r.returncode, r.stderr))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
