#!/usr/bin/env python3
"""Cost of a display recording beside ffmpeg's: testcard paints numbered
stripes over the whole screen, paplay plays a tone into the null sink, and
for each size and rate the controller records display 0 with the system's
sound to MP4 and to ZEM (ZEM2-DCT) for SECONDS, then ffmpeg records the same
with x11grab + pulse to MP4 (libx264, preset veryfast as the recorder's
writer) and to MJPEG (q 3, ZEM's nearest peer).

For each: CPU seconds (user + system of the recording process over the
recording), frames written against frames due (seconds x rate), the
distinct pictures among them (the card's number changed from the frame
before: ffmpeg fills its constant frame rate with repeats of late pictures,
so its frame count alone says little; ZEM files are left out), file size,
and the picture's quality: with testcard held still (SIGSTOP), a lossless
x11grab still of the screen is the reference, each writer records the still
screen for a few seconds, and ffmpeg's psnr filter compares every frame
with the reference in RGB (average PSNR in dB; ffmpeg cannot decode ZEM
files: ZEMConv, beside the harness in the build folder or named by
ZEMCONV, takes stills of the ZEM recording at 0.5, 1, 1.5 and 2 s, a key
frame and non-key frames, whose PSNRs are averaged).
Goals: no more CPU than ffmpeg at the same preset, no dropped frame at
1080p60 on an idle 8-core machine, and a file no larger than ffmpeg's.
Each Screnvo row also gives its CPU and size over its ffmpeg peer's, and
each case the machine's load average, since a loaded machine drops frames
on both sides.

SOURCE "card" (the default) records testcard's stripes, which the encoders
find cheap; "motion" records full-motion content instead: ffplay showing
FFmpeg's moving test pattern (testsrc2 with noise over it) on the whole
screen, where distinct pictures are counted by their decoded checksums.

usage: scripts/xsession.sh --wm --pulse --size WxH -- \\
         bench/screen_rec_vs_x11grab.py SCRENVO-HARNESS TESTCARD [SECONDS] [RATES] [SOURCE]
The whole screen is recorded at each rate of RATES (default 30,60); run it
with --size 1920x1080 and again with --size 3840x2160 (RATES 30).
"""
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "tests", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "capture", "tests", "tools"))
import check_display_rec  # noqa: E402
from harness_run import Session, write_tone_wav  # noqa: E402



def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


MOTION = False


def distinct_pictures(path):
    """Pictures in the file that differ from the one before (the card's
    number changed, or on full-motion content the decoded picture's
    checksum): a writer that repeats a picture to fill its frame rate counts
    it once. None where ffmpeg cannot decode the file."""
    if path.endswith(".zem"):
        return None
    if MOTION:
        out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-f",
                              "framemd5", "-"], capture_output=True, text=True).stdout
        numbers = [line.rsplit(",", 1)[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]
    else:
        check_display_rec.WIDTH, check_display_rec.HEIGHT = screen()
        numbers = check_display_rec.stripe_numbers(path)
    return sum(1 for a, b in zip([None] + numbers, numbers) if a != b)


def frames_in(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "json", path], capture_output=True, text=True).stdout
    try:
        return int(json.loads(out)["streams"][0]["nb_read_packets"])
    except (ValueError, KeyError, IndexError):
        return 0


def screnvo(harness, home, rate, zem, seconds):
    path = os.path.join(home, "rec.zem" if zem else "rec.mp4")
    if os.path.exists(path):
        os.remove(path)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    session = Session(harness, home, env, timeout_s=60)
    for verb in ("load", "set RecMode_DisplayNo 0", "set RecMode_AreaSet 0", "set RecMode_OutRes 0", f"set RecMode_FrameRate {rate}", "set RecMode_Audio 1",
                 "set RecMode_CurAudioName 内部音声", f"set RecMode_Path {path}", "set RecMode_AddDate 0",
                 f"set RecMode_ZEMOut {1 if zem else 0}", "set RecMode_ZEMType 2", "set RecMode_ZEM3 0",
                 "set RecMode_TimeLimit 0", "save", "launch"):
        session.send(verb)
    session.until("launched")
    session.send("rec-start")
    session.until("rec-started")
    c0 = cpu_seconds(session.p.pid)
    time.sleep(seconds)
    session.send("rec-stop")
    session.until("rec-stopped")
    cpu = cpu_seconds(session.p.pid) - c0
    session.close()
    return cpu, frames_in(path), os.path.getsize(path) if os.path.exists(path) else 0, distinct_pictures(path)


def ffmpeg(home, w, h, rate, mjpeg, seconds):
    path = os.path.join(home, "ff.avi" if mjpeg else "ff.mp4")
    codec = ["-c:v", "mjpeg", "-q:v", "3"] if mjpeg else ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                                           "yuv420p"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-framerate", str(rate), "-video_size", f"{w}x{h}",
                    "-i", os.environ["DISPLAY"] + "+0,0", "-f", "pulse", "-i", "default", "-t", str(seconds), *codec,
                    "-c:a", "aac" if not mjpeg else "pcm_s16le", path], check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, frames_in(path), os.path.getsize(path) if os.path.exists(path) else 0, distinct_pictures(path)


def psnr(path, reference):
    """Average RGB PSNR of every frame of path against the still reference."""
    out = subprocess.run(["ffmpeg", "-v", "info", "-nostats", "-i", path, "-loop", "1", "-i", reference, "-lavfi",
                          "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr=shortest=1", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    m = re.search(r"PSNR .*average:(\S+)", out)
    return float(m.group(1)) if m and m.group(1) != "inf" else float("inf") if m else float("nan")


def zemconv(harness):
    """ZEMConv of the harness's build folder, or the one ZEMCONV names."""
    named = os.environ.get("ZEMCONV")
    if named:
        return named
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(harness)))))
    return os.path.join(build, "converter", "zemconv")


def zem_psnr(harness, path, reference):
    """Average PSNR of stills of a ZEM recording against the reference; a
    ZEMConv that cannot make them stops the benchmark."""
    tool = zemconv(harness)
    values = []
    for at in ("0.5", "1", "1.5", "2"):
        still = os.path.join(os.path.dirname(path), f"zem-{at}.png")
        done = subprocess.run([tool, "-y", "-i", path, "-ss", at, still], capture_output=True, text=True)
        if done.returncode != 0 or not os.path.exists(still):
            sys.exit(f"{tool} made no still of {path} at {at} s: {done.stdout[-300:]}{done.stderr[-300:]}")
        values.append(psnr(still, reference))
    return sum(values) / len(values)


def still_quality(harness, home, card, w, h, rate):
    """PSNR of each ffmpeg-readable writer on the held-still screen (see the top)."""
    card.send_signal(signal.SIGSTOP)
    try:
        time.sleep(0.5)
        reference = os.path.join(home, "reference.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-video_size", f"{w}x{h}", "-i",
                        os.environ["DISPLAY"] + "+0,0", "-frames:v", "1", reference], check=True)
        screnvo(harness, home, rate, False, 3)
        ours = psnr(os.path.join(home, "rec.mp4"), reference)
        screnvo(harness, home, rate, True, 3)
        zem = zem_psnr(harness, os.path.join(home, "rec.zem"), reference)
        ffmpeg(home, w, h, rate, False, 3)
        theirs = psnr(os.path.join(home, "ff.mp4"), reference)
        ffmpeg(home, w, h, rate, True, 3)
        mjpeg = psnr(os.path.join(home, "ff.avi"), reference)
        return {"Screnvo MP4": ours, "ffmpeg libx264 veryfast": theirs, "Screnvo ZEM2-DCT": zem,
                "ffmpeg MJPEG q3": mjpeg}
    finally:
        card.send_signal(signal.SIGCONT)


_SCREEN = None


def screen():
    global _SCREEN
    if _SCREEN is None:
        out = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
        dims = next(line.split()[1] for line in out.splitlines() if "dimensions:" in line)
        _SCREEN = tuple(int(v) for v in dims.split("x"))
    return _SCREEN


def main():
    if len(sys.argv) < 3 or not os.environ.get("DISPLAY") or not shutil.which("ffmpeg"):
        print(__doc__)
        sys.exit(2)
    harness, testcard = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    global MOTION
    MOTION = len(sys.argv) > 5 and sys.argv[5] == "motion"
    home = tempfile.mkdtemp(prefix="screen_rec_bench.")
    sw, sh = screen()
    if MOTION:
        pattern = f"testsrc2=size={sw}x{sh}:rate=60,noise=alls=12:allf=t"
        card = subprocess.Popen(["ffplay", "-v", "error", "-an", "-noborder", "-left", "0", "-top", "0", "-x", str(sw),
                                 "-y", str(sh), "-f", "lavfi", "-i", pattern], stdout=subprocess.DEVNULL)
    else:
        card = subprocess.Popen([testcard, "--size", f"{sw}x{sh}", "--rate", "60"], stdout=subprocess.DEVNULL)
    tone = os.path.join(home, "tone.wav")
    write_tone_wav(tone, seconds * 20, 8000)
    player = subprocess.Popen(["paplay", tone])
    try:
        time.sleep(2)
        print(f"display recordings of {seconds} s with sound, beside ffmpeg x11grab + pulse, of "
              f"{'full-motion content' if MOTION else 'the card'}")
        print(f"{'case':>14} {'writer':>23} {'CPU s':>7} {'frames':>13} {'distinct':>8} {'MB':>8} {'PSNR dB':>8} "
              f"{'CPU x':>6} {'size x':>6}")
        rates = [int(r) for r in (sys.argv[4] if len(sys.argv) > 4 else "30,60").split(",")]
        for rate in rates:
            due = seconds * rate
            rows = [("Screnvo MP4", screnvo(harness, home, rate, False, seconds)),
                    ("ffmpeg libx264 veryfast", ffmpeg(home, sw, sh, rate, False, seconds)),
                    ("Screnvo ZEM2-DCT", screnvo(harness, home, rate, True, seconds)),
                    ("ffmpeg MJPEG q3", ffmpeg(home, sw, sh, rate, True, seconds))]
            quality = still_quality(harness, home, card, sw, sh, rate)
            peers = {"Screnvo MP4": rows[1][1], "Screnvo ZEM2-DCT": rows[3][1]}
            for name, (cpu, frames, size, distinct) in rows:
                q = quality.get(name)
                shown = f"{q:8.1f}" if q is not None else f"{'-':>8}"
                peer = peers.get(name)
                ratios = (f"{cpu / peer[0]:6.2f} {size / peer[2]:6.2f}" if peer and peer[0] > 0 and peer[2] > 0 else
                          f"{'':>6} {'':>6}")
                different = f"{distinct:8d}" if distinct is not None else f"{'-':>8}"
                print(f"{sw}x{sh}@{rate:>3} {name:>23} {cpu:7.1f} {frames:6d}/{due:<6d} {different} {size / 1e6:8.1f} "
                      f"{shown} {ratios}", flush=True)
            print(f"{'':>14} load average {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        player.kill()
        card.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
