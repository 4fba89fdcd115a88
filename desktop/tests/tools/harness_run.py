"""What the harness checks share: running screnvo-harness on a script of
verbs with its JSON event lines parsed, and the list of failed checks."""
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

LIMIT_S = 60
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run_harness(harness, home, script, env_extra=None, preexec_fn=None):
    """Exit status, events and stderr of one run (at most LIMIT_S)."""
    env = dict(os.environ)
    env.update(env_extra or {})
    p = subprocess.run([harness, "--home", home, "-c", script], capture_output=True, text=True,
                       timeout=LIMIT_S, env=env, preexec_fn=preexec_fn)
    events = [json.loads(line) for line in p.stdout.splitlines() if line.startswith("{")]
    return p.returncode, events, p.stderr


class Session:
    """One harness fed verb by verb, its events read as they come."""

    def __init__(self, harness, home, env, timeout_s=10, prefix=()):
        self.timeout_s = timeout_s
        self.p = subprocess.Popen([*prefix, harness, "--home", home], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, env=env)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            if line.startswith("{"):
                self.events.put(json.loads(line))
        self.events.put(None)

    def send(self, verb):
        self.p.stdin.write(verb + "\n")
        self.p.stdin.flush()

    def until(self, name):
        """Events up to and including the first called `name` (None: time-out)."""
        seen = []
        while True:
            try:
                ev = self.events.get(timeout=self.timeout_s)
            except queue.Empty:
                return seen, None
            if ev is None:
                return seen, None
            seen.append(ev)
            if ev.get("ev") == name:
                return seen, ev

    def close(self):
        self.send("quit")
        self.p.stdin.close()
        self.p.wait(timeout=self.timeout_s)
        check(self.p.returncode == 0, "harness exit status %d" % self.p.returncode)


def finish():
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)


def pactl(*args):
    """pactl on the session's PulseAudio daemon; its output."""
    import subprocess
    return subprocess.run(["pactl"] + list(args), check=True, capture_output=True, text=True,
                          timeout=10).stdout.strip()


def write_tone_wav(path, seconds, amplitude, hz=1000, rate=44100):
    """A stereo 16-bit sine as a WAV file."""
    import math
    import struct
    import wave
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(rate * seconds):
            v = int(amplitude * math.sin(2 * math.pi * hz * i / rate))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


# ---- X sessions: keylog and xdotool ----

TIMEOUT_S = 10


class KeyLog:
    def __init__(self, keylog, env):
        self.p = subprocess.Popen([keylog, "--geometry", "400x200+50+50"], stdout=subprocess.PIPE, text=True,
                                  env=env)
        self.lines = queue.Queue()
        first = self.p.stdout.readline().split()
        self.window = first[1] if len(first) > 1 and first[0] == "ready" else ""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.lines.put(line.split())

    def take(self, wait_s=0.5, until=None):
        """The key events seen, as (press|release, keycode, keysym): those
        that come within wait_s; with `until`, first those up to the moment
        until(events) holds (a loaded machine may deliver them seconds
        late; at most TIMEOUT_S), then any that follow within wait_s."""
        out = []
        if until is not None:
            deadline = time.time() + TIMEOUT_S
            while not until(out) and self._next(deadline, out):
                pass
        deadline = time.time() + wait_s
        while self._next(deadline, out):
            pass
        return out

    def _next(self, deadline, out):
        """Adds the next key event to out; False once deadline has passed."""
        while True:
            try:
                w = self.lines.get(timeout=max(0.0, deadline - time.time()))
            except queue.Empty:
                return False
            if len(w) >= 5 and w[0] == "key":
                out.append((w[1], int(w[2]), int(w[3], 16)))
                return True

    @staticmethod
    def chars(events):
        """The characters of the presses, shift state taken from keysyms."""
        return "".join(chr(sym) for kind, _, sym in events if kind == "press" and 0x20 <= sym < 0x7f)

    def typed(self, count=None, wait_s=0.5):
        """The characters typed: with count, once that many have come, and
        what else comes within wait_s."""
        until = None if count is None else (lambda events: len(self.chars(events)) >= count)
        return self.chars(self.take(wait_s, until))

    def stop(self):
        self.p.terminate()
        self.p.wait(timeout=TIMEOUT_S)


def no_key_repeat():
    """The X server of the test's own session repeats no key: a key whose
    release comes late on a busy machine must not type itself again."""
    if shutil.which("xset"):
        subprocess.run(["xset", "r", "off"], timeout=TIMEOUT_S)


def xcb_keylog(keylog):
    """The environment of a Qt program on DISPLAY and a keylog window there;
    exits 77 without an X display or xdotool."""
    if not shutil.which("xdotool") or not os.environ.get("DISPLAY"):
        print("xdotool or an X display missing: skipped")
        sys.exit(77)
    no_key_repeat()
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    log = KeyLog(keylog, env)
    check(log.window != "", "keylog ready")
    return env, log


def xdo(env, *args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], env=env, capture_output=True, text=True,
                          timeout=TIMEOUT_S).stdout.strip()


# ---- logind stand-in on a private bus (python3-dbusmock) ----

LOGIN1 = ["--dest", "org.freedesktop.login1", "--object-path", "/org/freedesktop/login1"]


def mock_python():
    for py in (sys.executable, "/usr/bin/python3"):
        if py and subprocess.run([py, "-c", "import dbusmock"], capture_output=True).returncode == 0:
            return py
    return None


def gdbus(address, *args):
    return subprocess.run(["gdbus", "call", "--address", address, *LOGIN1, *args], capture_output=True, text=True,
                          timeout=LIMIT_S)


def inhibitors(address):
    r = gdbus(address, "--method", "org.freedesktop.login1.Manager.ListInhibitors")
    return r.stdout if r.returncode == 0 else None


def wait_until(cond, seconds=5.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def start_bus(tmp):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           text=True, cwd=tmp)
    address = bus.stdout.readline().strip()
    return bus, address


def logind_tools():
    """True when dbus-daemon, gdbus and python3-dbusmock are there; else
    says what is missing."""
    if mock_python() and shutil.which("dbus-daemon") and shutil.which("gdbus"):
        return True
    print("skipped: needs dbus-daemon, gdbus and python3-dbusmock")
    return False


def start_logind(tmp, procs):
    """A private bus with the logind stand-in on it, both appended to
    `procs`: (address, stand-in), the address None when it did not start."""
    bus, address = start_bus(tmp)
    procs.append(bus)
    check(address != "", "private bus started")
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address, DBUS_SESSION_BUS_ADDRESS=address)
    mock = subprocess.Popen([mock_python(), "-m", "dbusmock", "--system", "--template", "logind"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    procs.append(mock)
    if not wait_until(lambda: inhibitors(address) is not None, 10):
        print("skipped: the logind stand-in did not start")
        return None, mock
    return address, mock


def stop_all(procs):
    """Ends the processes a check started, the last started first."""
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=LIMIT_S)
            except subprocess.TimeoutExpired:
                p.kill()
