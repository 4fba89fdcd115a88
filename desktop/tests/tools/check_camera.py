#!/usr/bin/env python3
"""screnvo-harness's camera verbs over the synthetic camera: the lists and
the chosen format, the frame-rate limit on a running camera, delivery of
frames while camera delivery is on, hiding; without any camera the window
cannot be shown; malformed verbs; quitting during a movie leaves a
playable file.

usage: check_camera.py SCRENVO-HARNESS
"""
import os
import shutil
import subprocess
import sys
import tempfile

from harness_run import check, finish, run_harness

HARNESS = sys.argv[1]
ENV = {"SCRENVO_TEST_CAMERA": "1", "SDL_AUDIODRIVER": "dummy", "QT_QPA_PLATFORM": "offscreen"}


def events_named(events, name):
    return [e for e in events if e["ev"] == name]


with tempfile.TemporaryDirectory() as home:
    script = ("launch; camera-show; camera-dump; camera-set video 640 x 480 30.0 FPS (YUYV); camera-stats 300; "
              "camera-set delivery 1; camera-set fpsLimit 1; camera-set fps 10; camera-stats 2000; camera-dump; "
              "camera-hide; camera-stats 300; camera-set fps; quit")
    rc, events, err = run_harness(HARNESS, home, script, ENV)
    check(events_named(events, "camera-show") == [{"ev": "camera-show", "ok": True}], "the synthetic camera shows")
    dumps = events_named(events, "camera-dump")
    check(len(dumps) == 2, "two dumps")
    if len(dumps) == 2:
        video = dumps[0]["video"]
        check(video["items"] == ["1280 x 720 30.0 FPS (YUYV)", "640 x 480 30.0 FPS (YUYV)",
                                 "1920 x 1080 15.0 FPS (MJPG)"], "format titles: %s" % video["items"])
        check(video["selected"] == 0, "1280 x 720 chosen without a stored title")
        check(dumps[0]["fps"]["enabled"] is False, "the rate field follows its box")
        check(dumps[1]["video"]["selected"] == 1, "the chosen format stays chosen")
        check(dumps[1]["fps"] == {"text": "10", "enabled": True}, "rate field: %s" % dumps[1]["fps"])
        check(dumps[0]["audio"]["items"][0] == "規定の入力デバイス", "default sound input first")
    stats = events_named(events, "camera-stats")
    check(len(stats) == 3, "three stats")
    if len(stats) == 3:
        limited = stats[1]["taken"] - stats[0]["taken"]
        check(8 <= limited <= 22, "about 10 frames a second taken: %d in 2 s" % limited)
        check(stats[1]["delivered"] > stats[0]["delivered"], "frames delivered while delivery is on")
        check(stats[2]["arrived"] - stats[1]["arrived"] <= 2, "no frames after hiding")
    check(events_named(events, "camera-hide") == [{"ev": "camera-hide", "ok": True}], "hides")
    check(rc == 2, "a malformed camera-set is a usage error (rc %d)" % rc)

# Quitting while a movie records ends it first: the file is complete and
# plays to its end.
with tempfile.TemporaryDirectory() as home:
    movie = os.path.join(home, "quitmovie")
    script = ("launch; camera-show; camera-set path %s; camera-movie; camera-rec-state 1500; quit" % movie)
    rc, events, err = run_harness(HARNESS, home, script, ENV)
    states = events_named(events, "camera-rec-state")
    check(rc == 0 and len(states) == 1 and states[0]["framesWritten"] > 0,
          "a movie recorded until the quit (rc %d): %s" % (rc, err[-400:]))
    path = movie + ".mp4"
    if not shutil.which("ffprobe"):
        check(os.path.exists(path), "the movie was written")
    else:
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration",
                                "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60)
        check(probe.returncode == 0 and "video" in probe.stdout, "the movie probes: %s" % probe.stderr[-300:])
        # Every frame decodes, with no error, to the end of the file.
        decode = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
                                capture_output=True, text=True, timeout=120)
        frames = decode.stdout.strip()
        check(decode.returncode == 0 and decode.stderr.strip() == "" and frames.isdigit() and int(frames) > 0,
              "the movie decodes to its end (%s frames): %s" % (frames, decode.stderr[-300:]))

with tempfile.TemporaryDirectory() as home:
    env = dict(ENV)
    env["SCRENVO_TEST_CAMERA"] = ""
    have_real = any(n.startswith("video") for n in os.listdir("/dev"))
    rc, events, err = run_harness(HARNESS, home, "launch; camera-show; quit", env)
    if not have_real:
        check(events_named(events, "camera-show") == [{"ev": "camera-show", "ok": False}], "no camera: not shown")

finish()
