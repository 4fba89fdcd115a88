#!/usr/bin/env python3
"""Checks the player's sound output through zemplayer-harness.

usage: check_audio_devices.py PATH-TO-zemplayer-harness fallback|pulse

fallback: no sound card and no sound server (an empty ALSA configuration, a
PulseAudio address where nothing answers, SDL_AUDIODRIVER unset): the
harness still plays, through SDL's dummy driver, and says so on stderr.

pulse: starts a PulseAudio daemon of its own with two null sinks and records
their monitors while the harness plays: the device list, the web page
(nothing reaches a sink, every block reaches the web sink), a chosen device,
the default restored, and ALSA falling back to PulseAudio. Exits 77 (skipped)
when the daemon or its tools are missing or it cannot start.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness_run import check, failures, run_harness

HARNESS = sys.argv[1]
MODE = sys.argv[2]
SKIP = 77
WEB_ID = 4294966296
# A sink name of 150 bytes: the list cuts it to 126 bytes, 42 whole characters.
LONG_NAME = "音" * 50


def run(env, home, script):
    return run_harness(HARNESS, home, script, env=env, timeout=120)


def events_of(events, name):
    return [e for e in events if e.get("event") == name]


def no_sound_env(base, tmp):
    env = dict(base)
    env.pop("SDL_AUDIODRIVER", None)
    env["ALSA_CONFIG_PATH"] = os.devnull
    env["PULSE_SERVER"] = "unix:" + os.path.join(tmp, "nothing-here")
    env["PIPEWIRE_REMOTE"] = os.path.join(tmp, "nothing-here")
    return env


def fallback(base):
    with tempfile.TemporaryDirectory() as tmp:
        events, err = run(no_sound_env(base, tmp), tmp, "audio-devices; audio-play 300; quit")
        play = events_of(events, "audio-play")
        check(len(play) == 1, "one audio-play event: %r" % events)
        if play:
            p = play[0]
            check(p["driver"] == "dummy" and p["fell_back"], "fell back to the dummy driver: %r" % p)
            check(p["drained"] and p["web_blocks"] == 0, "played on the device: %r" % p)
        check(err.count("playing through dummy") == 1, "the fallback is said once on stderr: %r" % err)
        devices = events_of(events, "audio-devices")
        check(devices and devices[0]["devices"][-1] == {"id": WEB_ID, "name": "配信Webページ"},
              "the list ends with the web page: %r" % devices)


class Recorder:
    """parec of a sink's monitor while the harness plays."""

    def __init__(self, env, sink, path):
        self.path = path
        self.out = open(path, "wb")
        self.proc = subprocess.Popen([shutil.which("parec"), "-d", sink + ".monitor", "--format=s16le",
                                      "--rate=44100", "--channels=2", "--raw"],
                                     stdout=self.out, stderr=subprocess.DEVNULL, env=env)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        with open(self.path, "rb") as f:
            data = f.read()
        return any(data)  # whether anything but silence arrived


def wait_for(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.05)
    return False


def pulse(base):
    tools = {t: shutil.which(t) for t in ("pulseaudio", "pactl", "parec")}
    if not all(tools.values()):
        print("skipped: missing", [t for t, p in tools.items() if not p])
        return SKIP
    # The daemon removes its runtime files a moment after "--kill" returns, so
    # the directory may still be changing while it is removed.
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as tmp:
        env = dict(base)
        for k in ("PULSE_SERVER", "SDL_AUDIODRIVER"):
            env.pop(k, None)
        env.update({"HOME": tmp, "PULSE_RUNTIME_PATH": os.path.join(tmp, "run"),
                    "PULSE_STATE_PATH": os.path.join(tmp, "state"), "XDG_RUNTIME_DIR": tmp,
                    "ALSA_CONFIG_PATH": os.devnull, "PIPEWIRE_REMOTE": os.path.join(tmp, "no-pipewire")})
        started = subprocess.run(
            [tools["pulseaudio"], "-D", "-n", "--exit-idle-time=-1",
             "--load=module-null-sink sink_name=zt sink_properties=device.description=" + LONG_NAME,
             "--load=module-null-sink sink_name=zt2 sink_properties=device.description=ZemOther",
             "--load=module-native-protocol-unix"],
            env=env, capture_output=True, timeout=30)

        def answers():
            return subprocess.run([tools["pactl"], "info"], env=env, capture_output=True, timeout=10).returncode == 0

        if started.returncode != 0 or not wait_for(answers, 10):
            print("skipped: the PulseAudio daemon did not start:", started.stderr.decode(errors="replace"))
            return SKIP
        try:
            subprocess.run([tools["pactl"], "set-default-sink", "zt"], env=env, check=True, timeout=10)
            pulse_checks(env, tmp, tools)
        finally:
            subprocess.run([tools["pulseaudio"], "--kill"], env=env, capture_output=True, timeout=30)
            wait_for(lambda: not answers() and not os.path.exists(os.path.join(tmp, "run", "pid")), 10)
    return 0


def play_and_record(env, tmp, script):
    """Runs the script while both sinks' monitors are recorded; returns the
    harness events and which sinks got sound."""
    recorders = {s: Recorder(env, s, os.path.join(tmp, s + ".raw")) for s in ("zt", "zt2")}

    def recording():
        out = subprocess.run([shutil.which("pactl"), "list", "short", "source-outputs"], env=env,
                             capture_output=True, text=True, timeout=10).stdout
        return len(out.strip().splitlines()) >= 2

    check(wait_for(recording, 10), "the monitors are recorded")
    events, _ = run(env, tmp, script)
    time.sleep(0.3)  # what the sink played last reaches the recorders' buffers
    heard = {s: r.stop() for s, r in recorders.items()}
    return events, heard


def pulse_checks(env, tmp, tools):
    events, _ = run(env, tmp, "audio-devices; quit")
    lst = events_of(events, "audio-devices")
    check(len(lst) == 1, "one audio-devices event: %r" % events)
    if not lst:
        return
    check(lst[0]["driver"] == "pulseaudio" and not lst[0]["fell_back"], "the PulseAudio driver: %r" % lst[0])
    devices = lst[0]["devices"]
    names = {d["name"]: d["id"] for d in devices}
    check(LONG_NAME[:42] in names, "the long sink name cut to 42 characters: %r" % devices)
    check("ZemOther" in names, "the second sink is listed: %r" % devices)
    check(devices[-1] == {"id": WEB_ID, "name": "配信Webページ"}, "the list ends with the web page: %r" % devices)
    check([d["id"] for d in devices[:-1]] == list(range(1, len(devices))), "ids count from 1: %r" % devices)
    other = names.get("ZemOther")

    cases = [
        # script, sinks that must hear the sine, whether the web sink gets it
        ("audio-select %d; audio-play 300; quit" % WEB_ID, set(), True),
        ("audio-select %d; audio-play 300; quit" % other, {"zt2"}, False),
        ("audio-select %d; audio-select default; audio-play 300; quit" % other, {"zt"}, False),
    ]
    for script, expect, web in cases:
        events, heard = play_and_record(env, tmp, script)
        play = events_of(events, "audio-play")
        check(len(play) == 1, "%s: one audio-play event: %r" % (script, events))
        if not play:
            continue
        p = play[0]
        check({s for s, h in heard.items() if h} == expect, "%s: sinks that heard it %r" % (script, heard))
        check(p["web_running_open"] == (1 if web else 0) and p["web_running_closed"] == 0,
              "%s: web audio running flag %r" % (script, p))
        check(p["web_bytes"] == (p["written"] if web else 0), "%s: web sink bytes %r" % (script, p))

    # ALSA asked for but without a device: PulseAudio answers, and plays.
    alsa = dict(env)
    alsa["SDL_AUDIODRIVER"] = "alsa"
    events, heard = play_and_record(alsa, tmp, "audio-play 300; quit")
    play = events_of(events, "audio-play")
    check(play and play[0]["driver"] == "pulseaudio" and play[0]["fell_back"], "ALSA fell back: %r" % events)
    check(heard["zt"], "the fallback plays on the default sink: %r" % heard)


status = 0
if MODE == "fallback":
    fallback(os.environ)
elif MODE == "pulse":
    status = pulse(os.environ)
else:
    sys.exit("unknown mode " + MODE)
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
sys.exit(status)
