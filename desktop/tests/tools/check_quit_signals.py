#!/usr/bin/env python3
"""Screnvo with the camera window open and its sound on, ended by SIGTERM,
SIGINT and SIGHUP: each runs the quit sequence (exit status 0, the settings
file rewritten with the camera still on and the chosen camera and sound
input stored), however the window and the sound capture's threads take
signals. With STRAY (a library preloaded that starts a thread leaving those
signals unblocked) SIGTERM and SIGHUP reach that thread and still end the
program through its quit sequence. Runs inside scripts/xsession.sh; exit 77
outside a session or without xdotool.

usage: check_quit_signals.py SCRENVO [STRAY]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness_run import check, finish

SCRENVO = sys.argv[1]
DEADLINE_S = 20


def wait_for(check_fn, timeout=DEADLINE_S):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if check_fn():
            return True
        time.sleep(0.05)
    return False


def visible_windows(env, pid):
    tool_env = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=tool_env, capture_output=True,
                       text=True, timeout=DEADLINE_S)
    return r.stdout.split()


def thread_names(pid):
    names = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
    except OSError:
        pass
    return names


def settings(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                values[key] = value
    return values


def unblocked_in(pid, thread, sig):
    """Whether the thread named `thread` leaves `sig` unblocked."""
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as f:
            if f.read().strip() != thread:
                continue
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return not int(line.split()[1], 16) & (1 << (sig - 1))
    return False


def quit_by(sig, stray=None):
    home = tempfile.mkdtemp(prefix="screnvo-quit-")
    try:
        conf_dir = os.path.join(home, ".config", "Screnvo")
        os.makedirs(conf_dir)
        conf = os.path.join(conf_dir, "Screnvo.conf")
        # Stored 2 is on: the camera window opens at launch with its sound.
        with open(conf, "w") as f:
            f.write("[General]\nBasic_WebCamera=2\nWebCam_Audio=2\n")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), SCRENVO_TEST_CAMERA="1",
                   SDL_AUDIODRIVER="dummy")
        env.pop("QT_QPA_PLATFORM", None)
        if stray:
            env["LD_PRELOAD"] = stray
            # A sanitizer runtime would otherwise insist on coming first.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        app = subprocess.Popen([SCRENVO], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            name = signal.Signals(sig).name + (" to a stray thread" if stray else "")
            # The status window and the camera window; SDL's capture thread.
            shown = wait_for(lambda: len(visible_windows(env, app.pid)) >= 2)
            check(shown, f"{name}: the camera window shows")
            capturing = wait_for(lambda: any(n.startswith("SDLAudio") for n in thread_names(app.pid)))
            check(capturing, f"{name}: the camera's sound is captured")
            if stray:
                check(unblocked_in(app.pid, "stray-signals", sig), f"{name}: the stray thread takes the signal")
            before = os.stat(conf).st_mtime_ns
            app.send_signal(sig)
            try:
                _, err = app.communicate(timeout=DEADLINE_S)
            except subprocess.TimeoutExpired:
                check(False, f"{name}: the program is still running")
                return
            check(app.returncode == 0, f"{name}: exit status {app.returncode}: {err}")
            check(os.stat(conf).st_mtime_ns != before, f"{name}: the settings file was rewritten")
            stored = settings(conf)
            check(stored.get("Basic_WebCamera") == "2", f"{name}: the camera stays on: {stored}")
            check(stored.get("WebCam_Audio") == "2", f"{name}: its sound stays on: {stored}")
            check(stored.get("WebCam_CurDevName") == "Screnvo Test Camera", f"{name}: the camera is stored: {stored}")
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    if shutil.which("xdotool") is None or not os.environ.get("DISPLAY"):
        print("skip: needs xdotool and the display of scripts/xsession.sh")
        return 77
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        quit_by(sig)
    if len(sys.argv) > 2:
        for sig in (signal.SIGTERM, signal.SIGHUP):
            quit_by(sig, sys.argv[2])
    finish()


if __name__ == "__main__":
    sys.exit(main())
