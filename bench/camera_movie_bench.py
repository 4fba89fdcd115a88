#!/usr/bin/env python3
"""A camera movie from the synthetic camera at 1920 x 1080, 30 frames a
second, recorded to MP4 for SECONDS (60 by default) by the camera window in
the harness (offscreen, no sound): frames written against frames taken, and
the harness's CPU share (user + system over the recording, % of one core,
from /proc). Beside it, ffmpeg's libx264 (veryfast, zerolatency) encoding the
same frames: the recorded movie is decoded into raw BGRA and piped into

  ffmpeg -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i - -c:v libx264
         -preset veryfast -tune zerolatency -f null -

whose own CPU time (the decoder's is not counted) over the same length of
movie is its share. A timing program, never a test.

usage: bench/camera_movie_bench.py SCRENVO-HARNESS [SECONDS]
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "tests", "tools"))
from harness_run import Session  # noqa: E402

W, H, RATE = 1920, 1080, 30


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    harness = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    home = tempfile.mkdtemp(prefix="camera_bench.")
    base = os.path.join(home, "cam")  # the window adds ".mp4"
    movie = base + ".mp4"
    env = dict(os.environ, SCRENVO_TEST_CAMERA=f"{W}x{H}@{RATE}", SDL_AUDIODRIVER="dummy",
               QT_QPA_PLATFORM="offscreen")
    session = Session(harness, home, env, timeout_s=seconds + 60)
    for verb in ("launch", "camera-show", f"camera-set video {W} x {H} {RATE}.0 FPS (YUYV)", "camera-set fpsLimit 0",
                 "camera-set sound 0", "camera-set pathDate 0", f"camera-set path {base}", "camera-stats 2000"):
        session.send(verb)
    _, before = session.until("camera-stats")
    session.send("camera-movie")
    session.until("camera-movie")
    c0, t0 = cpu_seconds(session.p.pid), time.monotonic()
    session.send(f"camera-rec-state {seconds * 1000}")
    _, state = session.until("camera-rec-state")
    ours = 100.0 * (cpu_seconds(session.p.pid) - c0) / (time.monotonic() - t0)
    session.send("camera-stats 0")
    _, after = session.until("camera-stats")
    session.send("camera-movie")
    session.send("camera-rec-state 2000")
    session.until("camera-rec-state")
    session.close()
    frames = int(subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_frames", "-of", "csv=p=0", movie], capture_output=True,
                                text=True).stdout.strip() or 0)

    taken = (after or {}).get("taken", 0) - (before or {}).get("taken", 0)
    written = (state or {}).get("framesWritten", 0)
    print(f"camera movie, synthetic {W}x{H} at {RATE} fps, {seconds} s to MP4")
    queued = (state or {}).get("framesQueued", 0)
    peak = (state or {}).get("peakWaiting", 0)
    print(f"  frames taken {taken} and written {written} while measured, {frames} in the movie; "
          f"harness CPU {ours:.1f} % of one core")
    # A full queue (two frames waiting) is where a slow writer costs frames.
    print(f"  frames handed to the writer {queued}, most ever waiting {peak} (frames are dropped only at 2)")

    decoder = subprocess.Popen(["ffmpeg", "-v", "error", "-i", movie, "-t", str(seconds), "-f", "rawvideo",
                                "-pix_fmt", "bgra", "-"], stdout=subprocess.PIPE)
    encoder = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", f"{W}x{H}", "-r",
                                str(RATE), "-i", "-", "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency",
                                "-f", "null", "-"], stdin=decoder.stdout)
    decoder.stdout.close()
    _, _, usage = os.wait4(encoder.pid, 0)
    decoder.wait()
    movie_s = max(1e-9, min(frames, seconds * RATE) / RATE)
    theirs = 100.0 * (usage.ru_utime + usage.ru_stime) / movie_s
    print(f"  ffmpeg libx264 veryfast zerolatency on the same {min(frames, seconds * RATE)} frames: "
          f"{theirs:.1f} % of one core; ratio ours / ffmpeg {ours / max(theirs, 1e-9):.2f}")


if __name__ == "__main__":
    main()
