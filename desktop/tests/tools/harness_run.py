"""What the harness checks share: running screnvo-harness on a script of
verbs with its JSON event lines parsed, and the list of failed checks."""
import json
import os
import queue
import subprocess
import sys
import threading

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
