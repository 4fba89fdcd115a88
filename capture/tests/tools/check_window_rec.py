#!/usr/bin/env python3
"""Window recordings on an X session with a window manager (run inside
scripts/xsession.sh --wm): a managed testcard "rec-target" (640 x 400)
whose right half a red window covers.

- The harness's window list names it; a recording of it (the start question
  answered yes) is the size of its frame, and the covered half shows the
  testcard's stripes, not the cover, with frame numbers that go on.
- Moving the window keeps the recording; resizing it, or closing a recorded
  window, ends the recording with its message.
- The click picker: a click on the bare desktop gives its message and no
  recording; a click on the window asks and records it.
- An area of 200 x 100 at (50, 20): a movie of that size showing that part
  of the window (compared with `import -window` of the frame).
- A window closed while the start question waits: the start message, no
  recording and no movie file left behind.
- Broken clients: a 64 KB title that is not UTF-8 and a window without
  _NET_WM_PID are listed with titles of at most 255 bytes of UTF-8 and are
  recorded.

usage: check_window_rec.py SCRENVO-HARNESS TESTCARD
Exit 77 (skipped) without an X display or the tools.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "desktop", "tests",
                                "tools"))
from harness_run import Session, check, finish  # noqa: E402

BITS = 16
CHANGED = "ウインドウ状態が変化したため収録を終了しました"
NOT_FOUND = "ウインドウの識別が出来ませんでした"
QUESTION = "収録を開始しますか？"
START_FAILED = "画面キャプチャーの開始処理に失敗しました"
# Wall-clock judgements (how many pictures a few seconds hold, a window
# closed inside a 100 ms gap) belong to the optimised build; a sanitizer
# build still runs every step for memory and races.
ON_TIME = os.environ.get("ZEM_SANITIZER_BUILD") != "1"


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


# How long a window just started may take to appear in the window list.
NEW_WINDOW_WAIT_S = 30


def start_card(testcard, *args):
    p = subprocess.Popen([testcard, "--managed"] + list(args), stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().split()
    return p, int(line[1]) if len(line) == 2 and line[0] == "ready" else 0


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True, timeout=10).stdout


def client_position(client):
    """Root position of a client window (xdotool's geometry)."""
    out = xdotool("getwindowgeometry", client)
    for line in out.splitlines():
        if "Position:" in line:
            x, y = line.split("Position:")[1].split("(")[0].strip().split(",")
            return int(x), int(y)
    return 0, 0


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height,nb_frames", "-of", "csv=p=0", path],
                       capture_output=True, text=True, timeout=30)
    parts = r.stdout.strip().split(",")
    if len(parts) < 3:
        print("ffprobe %s: %s %s" % (path, r.stdout.strip(), r.stderr.strip()[-300:]))
    return tuple(int(p) for p in parts[:3]) if len(parts) >= 3 and all(p.isdigit() for p in parts[:3]) else None


def frames_rgb(path, width, height):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vsync", "passthrough", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-"], capture_output=True, timeout=120).stdout
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw) - size + 1, size)]


def pixel(frame, width, x, y):
    at = (y * width + x) * 3
    return frame[at], frame[at + 1], frame[at + 2]


def gray(p):
    return max(p) - min(p) < 40


def stripes(frame, width, dx, dy):
    """The testcard's number on the client's middle row, or None where a
    sample is not one of its two greys (the cover's red shows)."""
    n = 0
    for bit in range(BITS):
        p = pixel(frame, width, dx + (2 * bit + 1) * 640 // (2 * BITS), dy + 200)
        if not gray(p):
            return None
        n = (n << 1) | (1 if p[0] > 128 else 0)
    return n


def hostile_windows(rig, testcard):
    junk, junk_client = start_card(testcard, "--hostile-title", "65536", "--size", "320x200", "--pos", "100", "560")
    bare_card, bare_client = start_card(testcard, "--title", "nopid", "--size", "320x200", "--pos", "600", "560")
    try:
        check(junk_client and bare_client, "the broken clients run")
        subprocess.run(["xprop", "-id", str(bare_client), "-remove", "_NET_WM_PID"], timeout=10)
        time.sleep(1)
        _, ev = rig.verb("windows", "windows")
        listed = (ev or {}).get("list", [])
        hostile = next((w for w in listed if w["pid"] == junk.pid), None)
        bare = next((w for w in listed if w["name"] == "nopid"), None)
        check(hostile is not None and len(hostile["name"].encode("utf-8")) <= 255,
              "the 64 KB title is listed cut to UTF-8: %s" % (hostile and len(hostile["name"].encode("utf-8"))))
        check(bare is not None and bare["pid"] == 0, "the window without a process id is listed: %s" % bare)
        for w in (hostile, bare):
            if w is None:
                continue
            rig.s.send("answer DlgMessage 1")
            _, started = rig.verb("rec-window %d" % w["id"], "rec-started")
            rig.verb("rec-run 1000", "rec-ran")
            info = probe(rig.stop())
            check(started and started["ok"] and info is not None and info[:2] == (w["w"] & ~1, w["h"] & ~1),
                  "a broken client's window is recorded (pid %d): %s" % (w["pid"], info))
    finally:
        for p in (junk, bare_card):
            p.kill()
            p.wait()


def closed_before_start(rig, testcard):
    """The picked window is closed while its question is on the screen:
    answering yes then gives the start message, records nothing and
    leaves no file."""
    doomed, client = start_card(testcard, "--title", "doomed", "--size", "320x200", "--pos", "1100", "300")
    try:
        check(client, "the window to close runs")
        win = rig.window("doomed", NEW_WINDOW_WAIT_S)
        check(win is not None, "the window to close is listed")
        if win is None:
            return
        movie = os.path.join(rig.home, "rec.mp4")
        if os.path.exists(movie):
            os.remove(movie)
        # The harness runs its event loop only inside a verb: the click is
        # taken and the question answered within a short wait, then the
        # window is closed before the start (armed 100 ms after the
        # answer) can run.
        rig.s.send("answer DlgMessage 1")
        rig.verb("pick-window", "pick-window")
        xdotool("mousemove", win["x"] + win["w"] // 2, win["y"] + win["h"] // 2, "click", 1)
        time.sleep(0.3)
        seen, _ = rig.verb("wait never 60", "waited")
        _, state = rig.verb("pick-state", "pick-state")
        check(state and state.get("id") == win["id"], "the click took the window: %s" % state)
        check(any(e.get("ev") == "dialog" and QUESTION in e.get("text", "") for e in seen),
              "the click asks the question: %s" % seen)
        doomed.kill()
        doomed.wait()
        time.sleep(0.5)
        rig.s.send("answer DlgMessage 1")  # the start message that follows
        seen, ran = rig.verb("rec-run 1500", "rec-ran")
        check(ran and not ran["recording"], "and no recording: %s" % ran)
        if ON_TIME:
            check(any(e.get("ev") == "dialog" and START_FAILED in e.get("text", "") for e in seen),
                  "a window closed before the start: the start message: %s" % seen)
            check(not os.path.exists(movie), "and no movie file left behind")
    finally:
        if doomed.poll() is None:
            doomed.kill()
            doomed.wait()


class Rig:
    """A launched harness recording into HOME/rec.mp4 without sound; `settings`
    ("KEY VALUE") go after the defaults, `platform` is Qt's (xcb puts the
    harness's own windows on the X display)."""

    def __init__(self, harness, home, settings=(), platform="offscreen"):
        env = dict(os.environ, QT_QPA_PLATFORM=platform)
        self.s = Session(harness, home, env, timeout_s=20)
        self.home = home
        for verb in ("load", "set RecMode_DisplayNo -1", "set RecMode_AreaSet 0", "set RecMode_OutRes 0",
                     "set RecMode_FrameRate 30", "set RecMode_Quality 90", "set RecMode_Audio 0",
                     "set RecMode_AddDate 0", "set RecMode_ZEMOut 0", "set RecMode_TimeLimit 0",
                     "set RecMode_Loop 0", "set RecMode_HiDPI 0", "set RecMode_OnlyPreview 0",
                     "set RecMode_Path " + os.path.join(home, "rec.mp4"), *("set " + kv for kv in settings), "save",
                     "launch"):
            self.s.send(verb)
        self.s.until("launched")

    def verb(self, verb, until):
        self.s.send(verb)
        return self.s.until(until)

    def stop(self):
        """Ends the recording: the movie's path."""
        _, ev = self.verb("rec-stop", "rec-stopped")
        return ev["path"] if ev else ""

    def window(self, name, wait_s=0):
        """The window list's entry of `name`; with wait_s, asked again until
        it is listed (a busy window manager maps a new window late)."""
        until = time.monotonic() + wait_s
        while True:
            _, ev = self.verb("windows", "windows")
            for w in (ev or {}).get("list", []):
                if w["name"] == name:
                    return w
            if time.monotonic() >= until:
                return None
            time.sleep(0.25)


def main():
    harness, testcard = sys.argv[1], sys.argv[2]
    if not os.environ.get("DISPLAY"):
        skip("needs xsession.sh --wm")
    for tool in ("ffmpeg", "ffprobe", "xdotool", "import"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    home = tempfile.mkdtemp(prefix="window_rec.")
    card, client = start_card(testcard, "--title", "rec-target", "--size", "640x400", "--pos", "100", "100")
    cover, cover_client = start_card(testcard, "--title", "cover", "--solid", "E02020", "--size", "400x500", "--pos",
                                     "440", "60")
    rig = None
    try:
        check(client and cover_client, "both testcards run")
        time.sleep(1)
        xdotool("windowraise", cover_client)
        rig = Rig(harness, home)
        target = rig.window("rec-target", NEW_WINDOW_WAIT_S)
        check(target is not None and rig.window("cover", NEW_WINDOW_WAIT_S) is not None,
              "the list names both windows")
        if target is None:
            return
        check(target["pid"] == card.pid, "the window's process: %s" % target)
        cx, cy = client_position(client)
        dx, dy = cx - target["x"], cy - target["y"]

        # The whole window, half of it covered.
        rig.s.send("answer DlgMessage 1")
        seen, started = rig.verb("rec-window %d" % target["id"], "rec-started")
        check(started and started["ok"], "the recording starts: %s" % seen)
        check(any(e.get("ev") == "dialog" and QUESTION in e.get("text", "") for e in seen), "the question is asked")
        rig.verb("rec-run 3000", "rec-ran")
        path = rig.stop()
        info = probe(path)
        check(info is not None and info[:2] == (target["w"] & ~1, target["h"] & ~1),
              "the movie is the frame's size made even (%dx%d): %s" % (target["w"], target["h"], info))
        if info:
            numbers = [stripes(f, info[0], dx, dy) for f in frames_rgb(path, info[0], info[1])]
            check(numbers and None not in numbers, "the covered half shows the stripes: %s" % numbers[:5])
            valid = [n for n in numbers if n is not None]
            check(len(valid) > (30 if ON_TIME else 2) and valid[-1] > valid[0],
                  "the testcard's numbers go on: %s" % valid[:3])

        # Moving keeps it; resizing ends it with the message.
        rig.s.send("answer DlgMessage 1")
        _, started = rig.verb("rec-window %d" % target["id"], "rec-started")
        xdotool("windowmove", client, 150, 150)
        _, ran = rig.verb("rec-run 1500", "rec-ran")
        check(started and started["ok"] and ran and ran["recording"], "a moved window goes on being recorded")
        rig.s.send("answer DlgMessage 1")
        xdotool("windowsize", client, 500, 300)
        seen, ran = rig.verb("rec-run 1500", "rec-ran")
        check(ran and not ran["recording"], "a resized window ends the recording")
        check(any(e.get("ev") == "dialog" and CHANGED in e.get("text", "") for e in seen),
              "with the message: %s" % seen)

        # Closing a recorded window ends it too.
        covering = rig.window("cover")
        rig.s.send("answer DlgMessage 1")
        rig.s.send("answer DlgMessage 1")
        _, started = rig.verb("rec-window %d" % covering["id"], "rec-started")
        cover.kill()
        cover.wait()
        seen, ran = rig.verb("rec-run 1500", "rec-ran")
        check(started and started["ok"] and ran and not ran["recording"], "a closed window ends the recording")
        check(any(e.get("ev") == "dialog" and CHANGED in e.get("text", "") for e in seen), "closed: the message")

        # The picker: the bare desktop, then the window.
        target = rig.window("rec-target")
        rig.s.send("answer DlgMessage 1")
        _, picking = rig.verb("pick-window", "pick-window")
        check(picking and picking["watching"], "the click watcher runs")
        _, state = rig.verb("pick-state", "pick-state")
        check(state and state["picking"], "picking until the click")
        xdotool("mousemove", 1900, 1060, "click", 1)
        seen, _ = rig.verb("rec-run 1000", "rec-ran")
        check(any(e.get("ev") == "dialog" and NOT_FOUND in e.get("text", "") for e in seen),
              "a click on the desktop: the message: %s" % seen)
        _, state = rig.verb("rec-state", "rec-state")
        check(state and not state["recording"], "and no recording")
        rig.s.send("answer DlgMessage 1")
        rig.verb("pick-window", "pick-window")
        xdotool("mousemove", target["x"] + 60, target["y"] + target["h"] // 2, "click", 1)
        seen, ran = rig.verb("rec-run 2000", "rec-ran")
        check(ran and ran["recording"], "a click on the window records it: %s" % seen)
        _, state = rig.verb("pick-state", "pick-state")
        check(state and state.get("id") == target["id"] and not state["picking"], "the clicked window: %s" % state)
        rig.stop()

        # An area of the window against a screenshot of its frame.
        _, started = rig.verb("rec-window-area %d 50 20 200 100" % target["id"], "rec-started")
        rig.verb("rec-run 1500", "rec-ran")
        shot = os.path.join(home, "frame.rgb")
        subprocess.run(["import", "-window", str(target["id"]), "-crop", "200x100+50+20", "-depth", "8",
                        "rgb:" + shot], timeout=30)
        path = rig.stop()
        info = probe(path)
        check(info is not None and info[:2] == (200, 100), "the area's movie is 200 x 100: %s" % (info,))
        if info and os.path.exists(shot):
            last = frames_rgb(path, 200, 100)[-1]
            with open(shot, "rb") as f:
                ref = f.read()
            diff = sum(abs(a - b) for a, b in zip(last, ref)) / max(1, len(ref))
            check(len(ref) == len(last) and diff < 12, "the area shows that part of the window (mean diff %.1f)" % diff)

        closed_before_start(rig, testcard)
        hostile_windows(rig, testcard)
    finally:
        if rig:
            rig.s.close()
        for p in (card, cover):
            p.kill()
            p.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
    finish()
