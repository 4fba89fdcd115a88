#!/usr/bin/env python3
"""The sound-input monitor on a PulseAudio daemon of the test's own: a
1 kHz tone played into a second null sink, offered as a capture source
(module-remap-source, since SDL lists no monitor sources), is chosen as the
monitor's input and heard on the session's sink "zt" (recorded from
zt.monitor with parec). The output list holds PulseAudio's sinks (each has
the channels the server gives it). Runs inside scripts/xsession.sh --pulse;
exits 77 (skipped) without one.

usage: xsession.sh --pulse -- check_recmon_pulse.py SCRENVO-HARNESS
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from harness_run import check, finish, pactl, run_harness, write_tone_wav

HARNESS = sys.argv[1]
SKIP = 77
MIC = "ZemMonMic"
MIC_SINK = "ZemMicSink"


def tone_period_and_peak(path):
    """The median spacing of rising zero crossings in the sound (short
    silences fall between blocks that arrive late) and the peak, left
    channel."""
    with open(path, "rb") as f:
        data = f.read()
    left = [struct.unpack_from("<h", data, i)[0] for i in range(0, len(data) - 3, 4)]
    loud = [i for i, v in enumerate(left) if abs(v) > 500]
    if len(loud) < 4410:
        return 0, max((abs(v) for v in left), default=0)
    ups = [i for i in range(loud[0], loud[-1]) if left[i] < 0 <= left[i + 1]]
    gaps = sorted(b - a for a, b in zip(ups, ups[1:]))
    return gaps[len(gaps) // 2], max(abs(left[i]) for i in loud)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        pactl("load-module", "module-null-sink", "sink_name=micsink",
              "sink_properties=device.description=" + MIC_SINK)
        pactl("load-module", "module-remap-source", "master=micsink.monitor", "source_name=monmic",
              "source_properties=device.description=" + MIC)
        env = {"SDL_AUDIODRIVER": "pulseaudio", "QT_QPA_PLATFORM": "offscreen"}
        wav = os.path.join(tmp, "tone.wav")
        heard = os.path.join(tmp, "heard.raw")
        write_tone_wav(wav, 20, 8000)
        player = subprocess.Popen(["paplay", "--device=micsink", wav])
        recorder = subprocess.Popen(["parec", "--device=zt.monitor", "--format=s16le", "--rate=44100",
                                     "--channels=2", "--raw", heard])
        try:
            time.sleep(0.5)
            script = (f"launch; set Basic_RecMonInDevName {MIC}; recmon-select 規定の出力デバイス; recmon-start; "
                      "rec-run 5000; recmon-devices; recmon-end; terminate")
            rc, events, err = run_harness(HARNESS, tmp, script, env)
        finally:
            recorder.terminate()
            recorder.wait()
            player.kill()
            player.wait()
        started = [e for e in events if e["ev"] == "recmon-start"]
        check(rc == 0 and started, f"the script runs (rc {rc}): {err[-400:]}")
        check(started and started[0]["input"] and started[0]["running"] and started[0]["device"],
              f"input and output run: {started}")
        devices = [e for e in events if e["ev"] == "recmon-devices"]
        check(devices and MIC_SINK in devices[0]["names"], f"the sinks are output devices: {devices}")
        period, peak = tone_period_and_peak(heard) if os.path.exists(heard) else (0, 0)
        check(44 <= period <= 45 and abs(peak - 8000) < 400, f"the tone is heard on zt (period {period}, peak {peak})")


if not os.environ.get("PULSE_SERVER") or not shutil.which("paplay") or not shutil.which("parec"):
    print("skipped: run under scripts/xsession.sh --pulse, with paplay and parec")
    sys.exit(SKIP)
main()
finish()
