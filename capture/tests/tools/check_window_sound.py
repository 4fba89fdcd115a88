#!/usr/bin/env python3
"""The sound of a window recording (run inside scripts/xsession.sh --wm
--pulse): two managed testcards play 440 Hz and 880 Hz into the null sink.
Picked with Shift, the recording holds only the picked window's tone (its
peak at least 20 dB above the other's); without Shift both are heard. A
Shift-click on a third window that names no process records silence, not
any other program's sound.

usage: check_window_sound.py SCRENVO-HARNESS TESTCARD
Exit 77 (skipped) without an X display, a sound server or the tools.
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from check_display_rec import run_harness, skip, tone_power

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "desktop", "tests",
                                "tools"))
from harness_run import Session  # noqa: E402


def sound_of(path):
    pcm = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", "44100", "-f", "s16le", "-"],
                         capture_output=True, timeout=60).stdout
    middle = pcm[len(pcm) // 2 - 44100:len(pcm) // 2 + 44100]
    samples = struct.unpack("<%dh" % (len(middle) // 2), middle)
    return {f: tone_power(samples, 44100, f) for f in (440, 880)}


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        skip("needs xsession.sh --wm --pulse")
    for tool in ("ffmpeg", "xdotool"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    home = tempfile.mkdtemp(prefix="window_sound.")
    cards = [subprocess.Popen([testcard, "--managed", "--title", "tone%d" % hz, "--tone", str(hz), "--size", "300x200",
                               "--pos", str(x), "100"], stdout=subprocess.PIPE, text=True)
             for hz, x in ((440, 50), (880, 600))]
    failures = []
    try:
        for c in cards:
            if not c.stdout.readline().startswith("ready"):
                failures.append("a testcard did not start")
        setup = ("load; set RecMode_DisplayNo -1; set RecMode_AreaSet 0; set RecMode_OutRes 0; "
                 "set RecMode_Audio 1; set RecMode_CurAudioName 内部音声; set RecMode_AddDate 0; "
                 "set RecMode_ZEMOut 0; set RecMode_TimeLimit 0; set RecMode_Loop 0; set RecMode_Path %s; save; "
                 "launch; windows" % os.path.join(home, "rec.mp4"))
        rc, events, err = run_harness(harness, home, setup)
        listed = next((e["list"] for e in events if e["ev"] == "windows"), [])
        ids = {w["name"]: w["id"] for w in listed}
        if "tone440" not in ids:
            failures.append("the window list lacks tone440: %s %s" % (listed, err[-300:]))
            return failures
        heard = 0.0
        for shift in (True, False):
            script = setup + "; answer DlgMessage 1; rec-window %d%s; rec-run 3000; rec-stop" % (
                ids["tone440"], " shift" if shift else "")
            rc, events, err = run_harness(harness, home, script)
            stopped = next((e for e in events if e["ev"] == "rec-stopped"), None)
            if rc != 0 or not stopped or stopped["size"] <= 0:
                failures.append("shift %s: no recording (rc %d): %s" % (shift, rc, err[-300:]))
                continue
            power = sound_of(stopped["path"])
            ratio = 10 * math.log10(max(power[440], 1e-9) / max(power[880], 1e-9))
            print("shift %s: 440 Hz over 880 Hz %.1f dB" % (shift, ratio))
            if shift and ratio < 20:
                failures.append("shift: the other window's tone is heard (%.1f dB)" % ratio)
            if not shift and abs(ratio) > 20:
                failures.append("no shift: both tones should be heard (%.1f dB)" % ratio)
            if not shift:
                heard = min(power.values())
        if heard > 0 and shutil.which("xprop"):
            failures += shift_click_without_pid(harness, home, testcard, setup, heard)
    finally:
        for c in cards:
            c.kill()
            c.wait()
        shutil.rmtree(home, ignore_errors=True)
    return failures


def shift_click_without_pid(harness, home, testcard, setup, heard):
    """The click path end to end: a Shift-click on a window whose
    _NET_WM_PID is gone. Its sound cannot be told apart, so the recording
    holds silence: both tones at least 20 dB under the weaker of them in
    the recording without Shift (`heard`)."""
    failures = []
    card = subprocess.Popen([testcard, "--managed", "--title", "nopid", "--size", "300x200", "--pos", "300", "450"],
                            stdout=subprocess.PIPE, text=True)
    session = None
    try:
        line = card.stdout.readline().split()
        if len(line) != 2 or line[0] != "ready":
            return ["the testcard without a process id did not start"]
        subprocess.run(["xprop", "-id", line[1], "-remove", "_NET_WM_PID"], check=True, timeout=10)
        time.sleep(0.5)
        session = Session(harness, home, dict(os.environ, QT_QPA_PLATFORM="offscreen"), timeout_s=20)
        for verb in setup.split("; "):
            session.send(verb)
        _, listed = session.until("windows")
        win = next((w for w in (listed or {}).get("list", []) if w["name"] == "nopid"), None)
        if win is None or win["pid"] != 0:
            return ["the window without a process id is listed with none: %s" % (win,)]
        session.send("answer DlgMessage 1")
        session.send("pick-window")
        session.until("pick-window")
        subprocess.run(["xdotool", "mousemove", str(win["x"] + win["w"] // 2), str(win["y"] + win["h"] // 2),
                        "keydown", "shift", "click", "1", "keyup", "shift"], check=True, timeout=10)
        session.send("rec-run 3000")
        _, ran = session.until("rec-ran")
        session.send("pick-state")
        _, state = session.until("pick-state")
        session.send("rec-stop")
        _, stopped = session.until("rec-stopped")
        if not ran or not ran.get("recording") or not stopped or stopped.get("size", 0) <= 0:
            return ["a Shift-click on the window without a process id records: %s %s" % (ran, stopped)]
        if not state or state.get("id") != win["id"] or not state.get("soundOnly"):
            failures.append("the clicked window, its sound only: %s" % (state,))
        power = sound_of(stopped["path"])
        under = {f: 10 * math.log10(heard / max(p, 1e-9)) for f, p in power.items()}
        print("no process id: tones under the plain recording's by %s dB" % {f: round(d, 1) for f, d in under.items()})
        if min(under.values()) < 20:
            failures.append("no process id: another program's sound is recorded %s" % under)
    finally:
        if session:
            session.close()
        card.kill()
        card.wait()
    return failures


if __name__ == "__main__":
    problems = main()
    for f in problems:
        print("FAIL: " + f)
    sys.exit(1 if problems else 0)
