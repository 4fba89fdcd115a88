"""Two zemplayer-harness processes on loopback, as the sharing checks run
them: A shares a folder on PORT until a stop file appears, B logs on to it
at 127.0.0.1 and runs a script of verbs. Both keep their peer transport on
loopback (no broadcasts)."""

import json
import os
import socket
import subprocess
import time

PORT = 55655


def loopback_env(env):
    return dict(env, ZEM_NET_LOOPBACK_ONLY="1")


def port_free(port, wait_seconds=120):
    """Whether the peers' port can be had, waiting for it a while: another
    run of these checks on the machine (a developer's beside CI) holds it
    only for its own few seconds."""
    deadline = time.monotonic() + wait_seconds
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("0.0.0.0", port))
            return True
        except OSError:
            if time.monotonic() >= deadline:
                return False
        finally:
            s.close()
        time.sleep(0.5)


class Server:
    """Harness A sharing `lib` until the stop file appears."""

    def __init__(self, harness, home, lib, env):
        self.stop = os.path.join(home, "stop")
        self.proc = subprocess.Popen(
            [harness, "--home", home, "-c", "share %s %d libA; serve 300 %s; quit" % (lib, PORT, self.stop)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=loopback_env(env))
        self.started = json.loads(self.proc.stdout.readline() or "{}")

    def close(self):
        with open(self.stop, "w"):
            pass
        self.proc.communicate(timeout=60)
        return self.proc.returncode


def client(harness, home, script, env, raw=None):
    """Harness B: logs on to A, runs the script, quits; its JSON events.
    With raw, its sound goes to SDL's disk driver writing that file."""
    env = loopback_env(env)
    if raw:
        env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
    out = subprocess.run([harness, "--home", home, "-c", "logon %d 127.0.0.1; %s; quit" % (PORT, script)],
                         capture_output=True, text=True, timeout=180, env=env)
    if out.returncode != 0:
        raise AssertionError("harness B exit %d: %s" % (out.returncode, out.stderr[-2000:]))
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def first(events, kind):
    return next((e for e in events if e.get("event") == kind), {})
