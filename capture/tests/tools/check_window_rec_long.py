#!/usr/bin/env python3
"""A long window recording (run inside scripts/xsession.sh --wm): a managed
testcard recorded for 30 s, then resized, which ends the recording with its
message; then an area of it for 5 s while the window list is read. Meant for a harness built with a thread or address checker: the
capture thread runs through many frames and meets the end request while the
window changes; a finding makes the harness exit with a failure status.

usage: check_window_rec_long.py SCRENVO-HARNESS TESTCARD [SECONDS]
Exit 77 (skipped) without an X display or the tools.
"""

import os
import shutil
import sys
import tempfile

from check_window_rec import CHANGED, NEW_WINDOW_WAIT_S, Rig, probe, skip, start_card, xdotool
from harness_run import check, finish


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    if not os.environ.get("DISPLAY"):
        skip("needs xsession.sh --wm")
    for tool in ("ffprobe", "xdotool"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    home = tempfile.mkdtemp(prefix="window_rec_long.")
    card, client = start_card(testcard, "--title", "long-target", "--size", "640x400", "--pos", "100", "100")
    rig = None
    try:
        check(client, "the testcard runs")
        rig = Rig(harness, home)
        # The run's own verb answers only after it: wait longer than it.
        rig.s.timeout_s = seconds + 30
        target = rig.window("long-target", NEW_WINDOW_WAIT_S)
        check(target is not None, "the window is listed")
        if target is None:
            return
        rig.s.send("answer DlgMessage 1")
        _, started = rig.verb("rec-window %d" % target["id"], "rec-started")
        check(started and started["ok"], "the recording starts: %s" % started)
        _, ran = rig.verb("rec-run %d" % (seconds * 1000), "rec-ran")
        check(ran and ran["recording"], "still recording after %d s" % seconds)
        rig.s.send("answer DlgMessage 1")
        xdotool("windowsize", client, 500, 300)
        seen, ran = rig.verb("rec-run 2000", "rec-ran")
        check(ran and not ran["recording"], "the resize ends the recording")
        check(any(e.get("ev") == "dialog" and CHANGED in e.get("text", "") for e in seen),
              "with the message: %s" % seen)
        info = probe(os.path.join(home, "rec.mp4"))
        # 30 frames a second were asked for; a thread checker slows the
        # capture down, so only a steady flow is required.
        check(info is not None and info[2] >= seconds * 5, "the movie holds the run's frames: %s" % (info,))

        # An area of the window: the capture thread looks the window up in
        # the window list every frame while the main thread lists windows too.
        target = rig.window("long-target")
        check(target is not None, "the resized window is listed")
        if target is None:
            return
        _, started = rig.verb("rec-window-area %d 20 10 200 100" % target["id"], "rec-started")
        check(started and started["ok"], "the area recording starts: %s" % started)
        for _ in range(5):
            rig.verb("rec-run 1000", "rec-ran")
            check(rig.window("long-target") is not None, "the window stays listed during the area recording")
        rig.verb("rec-stop", "rec-stopped")
        info = probe(os.path.join(home, "rec.mp4"))
        check(info is not None and info[:2] == (200, 100), "the area's movie is 200 x 100: %s" % (info,))
    finally:
        if rig:
            rig.s.close()
        card.kill()
        card.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
    finish()
