#!/usr/bin/env python3
"""The recording dialog's sound inputs and live meter on a PulseAudio
daemon of the test's own: two capture sources described "Mic", each a
module-remap-source over the monitor of its own null sink (SDL lists no
monitor sources), are listed under titles of their own that the sound
capture accepts; a 1 kHz tone played into the second sink moves the meter
above 0.4 when that source is chosen while the first stays at 0;
"内部音声" meters a -20 dB tone played into the default sink, about
fourfold with boost "4.0倍"; the meter of the default input follows a
change of the default source; with no capture source left (only the null
sink) the sound box stays on and "内部音声" is listed. Runs inside
scripts/xsession.sh --pulse; exits 77 (skipped) without its daemon.

usage: xsession.sh --pulse -- check_recdlg_pulse.py SCRENVO-HARNESS
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

from harness_run import Session, check, finish, run_harness

HARNESS = sys.argv[1]
MIC = "Mic"


def write_tone(path, amplitude, seconds=30):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        frames = bytearray()
        for i in range(44100 * seconds):
            v = int(amplitude * 32767 * math.sin(2 * math.pi * 1000 * i / 44100))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


def pactl(*args):
    return subprocess.run(["pactl"] + list(args), check=True, capture_output=True, text=True,
                          timeout=10).stdout.strip()


def dumps(events):
    """The meter and the sound controls of each dump, in order."""
    out, cur = [], {}
    for e in events:
        if e["ev"] == "dlg-control":
            cur[e["name"]] = e
        elif e["ev"] == "dlg-dump":
            out.append(cur)
            cur = {}
    return out


def main():
    if not os.environ.get("PULSE_SERVER") or not shutil.which("pactl") or not shutil.which("paplay"):
        print("skipped: no PulseAudio session of the test's own")
        sys.exit(77)
    tmp = tempfile.mkdtemp(prefix="screnvo-recdlg-pulse-")
    env = {"SDL_AUDIODRIVER": "pulseaudio", "QT_QPA_PLATFORM": "offscreen"}
    modules = []
    for n in (1, 2):
        modules.append(pactl("load-module", "module-null-sink", "sink_name=s%d" % n))
        modules.append(pactl("load-module", "module-remap-source", "master=s%d.monitor" % n,
                             "source_name=mic%d" % n, "source_properties=device.description=" + MIC))
    loud, quiet = os.path.join(tmp, "loud.wav"), os.path.join(tmp, "quiet.wav")
    write_tone(loud, 0.5)
    write_tone(quiet, 0.1)  # -20 dB
    # The meter follows the chosen source; the computer's sound (every
    # playback stream) is metered alone afterwards, with only the quiet tone.
    player = subprocess.Popen(["paplay", "--device=s2", loud])
    try:
        # Opening a PulseAudio capture through SDL can take over a second.
        rc, events, err = run_harness(HARNESS, tmp, "launch; dialog DlgCapture; dlg-dump", env)
        first = dumps(events)
        check(rc == 0 and first, "the dialog opens (rc %d): %s" % (rc, err[-400:]))
        if not first:
            return
        items = first[0]["outletAudio"]["items"]
        mics = [t for t in items if t.startswith(MIC)]
        check(items[:2] == ["規定の入力デバイス", "内部音声"], "default input, then the computer's sound: %s" % items)
        check(len(mics) == 2 and mics[0] == MIC and mics[1] != MIC, "two sources of one name, told apart: %s" % items)
        if len(mics) != 2:
            return
        script = ("launch; dialog DlgCapture; dlg-set outletCheckAudio 1; "
                  f"dlg-set outletAudio {mics[1]}; rec-run 2500; dlg-dump; "
                  f"dlg-set outletAudio {mics[0]}; rec-run 2500; dlg-dump; dlg-press onCancel; wait dialog-end")
        rc, events, err = run_harness(HARNESS, tmp, script, env)
        d = dumps(events)
        check(rc == 0 and len(d) == 2, "two dumps (rc %d): %s" % (rc, err[-400:]))
        if len(d) == 2:
            lv = [x["outletLevel"] for x in d]
            check(lv[0]["left"] > 0.4 and lv[0]["right"] > 0.4, "the tone's source meters: %s" % lv[0])
            check(lv[1]["left"] == 0 and lv[1]["right"] == 0, "the silent source meters 0: %s" % lv[1])
            check(d[1]["outletAudio"]["text"] == mics[0], "the chosen title stays: %s" % d[1]["outletAudio"])
        # Metering the default input (the silent source), then the default
        # changes to the tone's source: the meter follows it (PulseAudio
        # moves such a stream itself; the dialog's own poll of the default
        # serves drivers that do not).
        pactl("set-default-source", "mic1")
        full_env = dict(os.environ)
        full_env.update(env)
        full_env["HOME"] = tmp
        s = Session(HARNESS, tmp, full_env, timeout_s=20)
        s.send("launch; dialog DlgCapture; dlg-set outletCheckAudio 1; dlg-set outletAudio 0; rec-run 2500; dlg-dump")
        before, _ = s.until("dlg-dump")
        pactl("set-default-source", "mic2")
        s.send("rec-run 3000; dlg-dump; dlg-press onCancel; wait dialog-end")
        after, _ = s.until("dlg-dump")
        s.close()
        lv = [(dumps(before) or [{}])[-1].get("outletLevel"), (dumps(after) or [{}])[-1].get("outletLevel")]
        check(lv[0] and lv[0]["left"] == 0, "the silent default input meters 0: %s" % lv[0])
        check(lv[1] and lv[1]["left"] > 0.4, "the meter follows the new default input: %s" % lv[1])
        pactl("set-default-source", "zt.monitor")
    finally:
        player.kill()
        player.wait()
    player = subprocess.Popen(["paplay", "--device=zt", quiet])
    try:
        script = ("launch; dialog DlgCapture; dlg-set outletCheckAudio 1; dlg-set outletAudio 内部音声; "
                  "dlg-set outletBoost 0; rec-run 2500; dlg-dump; dlg-set outletBoost 4.0倍; rec-run 2500; dlg-dump; "
                  "dlg-press onCancel; wait dialog-end")
        rc, events, err = run_harness(HARNESS, tmp, script, env)
        d = dumps(events)
        check(rc == 0 and len(d) == 2, "two dumps (rc %d): %s" % (rc, err[-400:]))
        if len(d) == 2:
            lv = [x["outletLevel"] for x in d]
            check(0.07 < lv[0]["left"] < 0.13, "内部音声 meters the -20 dB tone: %s" % lv[0])
            check(3.2 < lv[1]["left"] / max(lv[0]["left"], 1e-9) < 4.8, "boost 4 about fourfold: %s %s" % (lv[0], lv[1]))
    finally:
        player.kill()
        player.wait()
    # No capture source left: the computer's sound alone keeps the box on.
    for m in reversed(modules):
        pactl("unload-module", m)
    rc, events, err = run_harness(HARNESS, tmp, "launch; dialog DlgCapture; dlg-dump", env)
    d = dumps(events)
    check(rc == 0 and d and d[0]["outletAudio"]["items"] == ["規定の入力デバイス", "内部音声"]
          and d[0]["outletCheckAudio"]["state"] == 1, "only the null sink: box on, 内部音声 listed: %s" % d[:1])
    shutil.rmtree(tmp, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
