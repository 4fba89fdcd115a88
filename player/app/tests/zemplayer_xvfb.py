#!/usr/bin/env python3
"""End-to-end runs of zemplayer on its own Xvfb display with openbox.

Each case launches the program with a temporary HOME, the peer network on
loopback and SDL's disk audio driver, drives it with xdotool and reads the
screen with ImageMagick's import, the window state with xprop and the
settings file the quit writes, the folder caches with zemcache.py. Exit 77
(skipped) when a tool is missing.

usage: zemplayer_xvfb.py ZEMPLAYER [CASE ...]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "library",
                                "folder", "tests", "tools"))
import zemcache  # noqa: E402

SKIP = 77
TOOLS = ["Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import", "ffmpeg"]
SCREEN_W, SCREEN_H = 1280, 800
BAR_H = 64

# Offsets in .ZEMPlayer_Config.dat.
OFF_RESUME_PATH = 0x028
OFF_WINDOW_FRAME = 0xC28
OFF_PLAY_ALL = 0xC3C
OFF_RESUME_SEC = 0xC5C
OFF_RESUME_PLAY = 0xC64
OFF_FULL_SCREEN = 0xC4C
OFF_RESUME_MODE = 0xC78
OFF_LIB_PATH = 0x428
OFF_STARTUP = 0xC74
OFF_INDIVIDUAL = 0xC44
OFF_EQUALIZER_ON = 0xCEC
OFF_EQUALIZER_NAME = 0xCF0
OFF_EQUALIZER_GAIN = 0xD70
OFF_VOLUME = 0xDD0

# The top row of the colour bars, left to right (RGB).
BARS = [(191, 191, 191), (191, 191, 0), (0, 191, 191), (0, 191, 0), (191, 0, 191), (191, 0, 0), (0, 0, 191)]


def wait_for(what, fn, limit=15.0, step=0.1):
    deadline = time.monotonic() + limit
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


class Display:
    def __init__(self, work):
        self.work = work
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        self.env = dict(os.environ, DISPLAY=":" + number)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # openbox has taken the screen once it owns the WM_S0 selection.
        wait_for("openbox", lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).find("window id") >= 0)

    def run(self, argv, check=False):
        p = subprocess.run(argv, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if check and p.returncode != 0:
            raise AssertionError("failed: " + " ".join(argv))
        return p.stdout

    def shot(self):
        """The whole screen as (width, height, rgb bytes)."""
        path = os.path.join(self.work, "shot.ppm")
        self.run(["import", "-window", "root", "-depth", "8", path], check=True)
        with open(path, "rb") as f:
            data = f.read()
        parts = data.split(maxsplit=4)
        w, h = int(parts[1]), int(parts[2])
        return w, h, parts[4][-w * h * 3:]

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def pixel(shot, x, y):
    w, _, rgb = shot
    i = (y * w + x) * 3
    return rgb[i], rgb[i + 1], rgb[i + 2]


def near(a, b, tol=40):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def crop(shot, x, y, w, h):
    sw, _, rgb = shot
    return b"".join(rgb[((y + r) * sw + x) * 3:((y + r) * sw + x + w) * 3] for r in range(h))


class Player:
    def __init__(self, display, home, exe, args, audio, path=None):
        self.d = display
        env = dict(display.env, HOME=home, ZEM_NET_LOOPBACK_ONLY="1", SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=audio, QT_QPA_PLATFORM="xcb")
        if path:
            env["PATH"] = path + os.pathsep + env.get("PATH", "")
        self.log = open(os.path.join(display.work, "player.log"), "ab")
        self.proc = subprocess.Popen([exe] + args, env=env, stdout=self.log, stderr=self.log)
        self.win = wait_for("the window", lambda: self.find_window())

    def find_window(self, name="ZEMPlayer"):
        out = self.d.run(["xdotool", "search", "--onlyvisible", "--name", name]).split()
        return out[0] if out else None

    def geometry(self, win=None):
        """Client area (x, y, w, h) of the main window (or win) on the screen."""
        out = self.d.run(["xwininfo", "-id", win or self.win])
        v = {}
        for line in out.splitlines():
            if ":" in line:
                k, _, val = line.strip().partition(":")
                v[k.strip()] = val.strip()
        return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]),
                int(v["Height"]))

    def toggle_library_window(self):
        """The video view's menu item "ファイルセレクタ" (the second)."""
        self.key("shift+F10")
        for key in ("Down", "Down", "Return"):
            self.d.run(["xdotool", "key", key], check=True)

    def library_window(self):
        """The program's other titled window on the screen, or None."""
        ids = self.d.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", "."])
        others = [w for w in ids.split() if w != self.win and self.d.run(["xdotool", "getwindowname", w]).strip()]
        return others[0] if others else None

    def key(self, name):
        self.d.run(["xdotool", "windowactivate", "--sync", self.win])
        self.d.run(["xdotool", "key", name], check=True)

    def net_state(self):
        return self.d.run(["xprop", "-id", self.win, "_NET_WM_STATE"])

    def quit(self):
        self.key("ctrl+q")
        self.proc.wait(20)
        self.log.close()
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def read_config(home):
    with open(os.path.join(home, ".ZEMPlayer_Config.dat"), "rb") as f:
        data = bytearray(f.read())
    assert len(data) == 3552, len(data)
    return data


def write_config(home, data):
    with open(os.path.join(home, ".ZEMPlayer_Config.dat"), "wb") as f:
        f.write(data)


def config_text(data, off):
    return bytes(data[off:off + 1024]).split(b"\0", 1)[0].decode()


def tone_frequency(path, rate=48000):
    """Frequency of the left channel's tone from its zero crossings."""
    with open(path, "rb") as f:
        raw = f.read()
    n = len(raw) // 4
    left = struct.unpack("<%dh" % (n * 2), raw[:n * 4])[0::2]
    loud = [i for i, v in enumerate(left) if abs(v) > 1000]
    if len(loud) < rate // 2:
        return 0.0
    a = left[loud[0]:loud[-1]]
    crossings = sum(1 for i in range(1, len(a)) if (a[i - 1] < 0) != (a[i] < 0))
    return crossings / 2 / (len(a) / rate)


class Cases:
    def __init__(self, exe, work):
        self.exe = exe
        self.work = work
        self.d = Display(work)
        self.bars = os.path.join(work, "bars.mp4")
        self.moving = os.path.join(work, "moving.mp4")
        ff = ["ffmpeg", "-loglevel", "error", "-y"]
        subprocess.run(ff + ["-f", "lavfi", "-i", "smptebars=size=640x360:rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", self.bars], check=True)
        subprocess.run(ff + ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "20", "-c:v", "libx264",
                             "-pix_fmt", "yuv420p", self.moving], check=True)
        self.n = 0

    def home(self):
        self.n += 1
        h = os.path.join(self.work, "home%d" % self.n)
        os.makedirs(h)
        return h

    def launch(self, home, args, path=None):
        return Player(self.d, home, self.exe, args, os.path.join(home, "audio.raw"), path)

    def video_and_bar(self, p):
        """Screen rectangles of the video view and the control bar (the
        content area lies at the bottom of the client area, under the menus)."""
        x, y, w, h = p.geometry()
        return (x, y, w, h - BAR_H), (x, y + h - BAR_H, w, BAR_H)

    def case_bars(self):
        home = self.home()
        p = self.launch(home, [self.bars])
        try:
            def bars_row():
                shot = self.d.shot()
                (vx, vy, vw, vh), (bx, by, bw, bh) = self.video_and_bar(p)
                # The row of the top bars: the first grey pixel down the first bar.
                x0 = vx + vw // 14
                for yy in range(vy, vy + vh - 20):
                    # A run of grey, not the grey edge of a menu title.
                    if all(near(pixel(shot, x0, yy + k), BARS[0], 20) for k in range(20)):
                        row = yy + 20
                        got = [pixel(shot, vx + vw * (2 * k + 1) // 14, row) for k in range(7)]
                        if all(near(g, e) for g, e in zip(got, BARS)) and row < by:
                            return shot
                        break
                return None
            shot = wait_for("the colour bars in the video rectangle", bars_row)
            (vx, vy, vw, vh), (bx, by, bw, bh) = self.video_and_bar(p)
            # The picture ends above the bar: the letterbox under it is black,
            # the bar itself is drawn.
            assert near(pixel(shot, bx + bw // 2, by - 3), (0, 0, 0), 16), pixel(shot, bx + bw // 2, by - 3)
            assert not near(pixel(shot, bx + 5, by + bh // 2), (0, 0, 0), 16), "no control bar"
            title = self.d.run(["xdotool", "getwindowname", p.win]).strip()
            assert title == "ZEMPlayer", title
            audio = os.path.join(home, "audio.raw")
            wait_for("a second of sound", lambda: os.path.exists(audio) and os.path.getsize(audio) > 48000 * 4 * 2)
            f = tone_frequency(audio)
            assert abs(f - 440.0) < 5.0, f
        finally:
            p.kill()

    def case_keys(self):
        home = self.home()
        p = self.launch(home, [self.moving])
        try:
            def video_crop():
                (vx, vy, vw, vh), _ = self.video_and_bar(p)
                return crop(self.d.shot(), vx, vy, vw, vh)

            def moving():
                a = video_crop()
                time.sleep(0.5)
                return a != video_crop()

            def still():
                a = video_crop()
                time.sleep(0.5)
                return a == video_crop()

            wait_for("the clip moving", moving)
            p.key("space")
            wait_for("the clip paused", still)
            p.key("space")
            wait_for("the clip moving again", moving)

            p.key("f")
            wait_for("full screen", lambda: "_NET_WM_STATE_FULLSCREEN" in p.net_state())

            def bar_hidden():
                shot = self.d.shot()
                return near(pixel(shot, 10, SCREEN_H - BAR_H // 2), (0, 0, 0), 16)

            wait_for("the bar hidden in full screen", bar_hidden)
            self.d.run(["xdotool", "mousemove", "400", "300"])
            time.sleep(0.2)
            self.d.run(["xdotool", "mousemove", "420", "320"])
            wait_for("the bar shown after a mouse move", lambda: not bar_hidden(), limit=3)
            shown_at = time.monotonic()
            wait_for("the bar hidden after the mouse rests", bar_hidden, limit=6)
            rested = time.monotonic() - shown_at
            assert rested > 1.0, rested
            p.key("Escape")
            wait_for("full screen left", lambda: "_NET_WM_STATE_FULLSCREEN" not in p.net_state())
        finally:
            p.kill()

    def case_resume(self):
        home = self.home()
        # First run without a file: nothing to resume, so no question; it
        # writes the settings file that the test then changes.
        p = self.launch(home, [])
        assert p.quit() == 0
        cfg = read_config(home)
        struct.pack_into("<i", cfg, OFF_RESUME_MODE, 1)
        write_config(home, cfg)

        p = self.launch(home, [self.bars])
        start = time.monotonic()
        time.sleep(3.0)
        geometry = p.geometry()
        before_quit = time.monotonic() - start
        assert p.quit() == 0
        cfg = read_config(home)
        assert config_text(cfg, OFF_RESUME_PATH) == self.bars, config_text(cfg, OFF_RESUME_PATH)
        sec = struct.unpack_from("<d", cfg, OFF_RESUME_SEC)[0]
        assert 1.0 < sec < before_quit + 0.2, (sec, before_quit)
        assert struct.unpack_from("<I", cfg, OFF_RESUME_PLAY)[0] == 1
        frame = struct.unpack_from("<4i", cfg, OFF_WINDOW_FRAME)
        assert frame[2:] == geometry[2:], (frame, geometry)

        # Without a file it resumes there and plays on.
        p = self.launch(home, [])
        time.sleep(2.0)
        assert p.quit() == 0
        cfg = read_config(home)
        assert config_text(cfg, OFF_RESUME_PATH) == self.bars
        sec2 = struct.unpack_from("<d", cfg, OFF_RESUME_SEC)[0]
        assert sec2 > sec + 0.5, (sec, sec2)
        assert struct.unpack_from("<I", cfg, OFF_RESUME_PLAY)[0] == 1

        # Quitting in full screen keeps the earlier frame and the flag.
        before = struct.unpack_from("<4i", cfg, OFF_WINDOW_FRAME)
        p = self.launch(home, [self.moving])
        p.key("f")
        wait_for("full screen", lambda: "_NET_WM_STATE_FULLSCREEN" in p.net_state())
        assert p.quit() == 0
        cfg = read_config(home)
        assert struct.unpack_from("<I", cfg, OFF_FULL_SCREEN)[0] == 1
        assert struct.unpack_from("<4i", cfg, OFF_WINDOW_FRAME) == before

    def library_home(self, clips, startup=1):
        """A home whose settings set a library (opened at start with startup
        1); clips maps the library's file names to the clips copied there."""
        home = self.home()
        p = self.launch(home, [])
        assert p.quit() == 0
        lib = os.path.join(home, "Library")
        os.makedirs(lib)
        for name, clip in clips:
            shutil.copy(clip, os.path.join(lib, name))
        cfg = read_config(home)
        path = lib.encode() + b"\0"
        cfg[OFF_LIB_PATH:OFF_LIB_PATH + len(path)] = path
        struct.pack_into("<i", cfg, OFF_STARTUP, startup)
        struct.pack_into("<i", cfg, OFF_RESUME_MODE, 2)  # the quit asks nothing
        write_config(home, cfg)
        return home, lib

    @staticmethod
    def box_centre(p, i, win=None):
        """Screen point at the middle of the library view's i-th thumbnail box
        (in the main window, or in win)."""
        x, y, w, _ = p.geometry(win)
        columns = max(1, (w - 16) // 148)
        left = (w - (columns * 148 + 16)) // 2 + 8 + 10
        return x + left + (i % columns) * 148 + 64, y + 25 + (i // columns) * 158 + 64

    def case_library(self):
        home, _ = self.library_home([("clip%d.mp4" % i, self.bars if i % 2 == 0 else self.moving) for i in range(4)])

        # The library at start: the placeholders fill with thumbnails.
        p = self.launch(home, [])
        x, y, w, h = p.geometry()

        def thumbnails_drawn():
            shot = self.d.shot()
            return all(not near(pixel(shot, *self.box_centre(p, i)), (0, 0, 0), 20) for i in range(4)) and shot

        shot = wait_for("four thumbnails", thumbnails_drawn, limit=60.0)
        out = os.environ.get("ZEM_LIBRARY_SCREENSHOT")
        if out:
            self.d.run(["import", "-window", p.win, out], check=True)
        assert not near(pixel(shot, x + w // 2, y + 10), (0, 0, 0), 20), "the header band"

        # A click on a movie plays it in the video view.
        cx, cy = self.box_centre(p, 0)
        self.d.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], check=True)
        wait_for("the library view gone", lambda: near(pixel(self.d.shot(), *self.box_centre(p, 1)), (0, 0, 0), 60) or
                 not near(pixel(self.d.shot(), x + 4, y + 40), (0x40, 0x40, 0xC0), 30))
        assert p.quit() == 0

    def case_thumbnails(self):
        # Full HD with one key frame in 10 s: each thumbnail decodes a long
        # run of frames, so every step of the cache can be seen.
        slow = os.path.join(self.work, "slow.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=25", "-t", "10", "-c:v", "libx264", "-preset", "ultrafast",
                        "-g", "250", "-pix_fmt", "yuv420p", slow], check=True)
        home, lib = self.library_home([("clip%02d.mp4" % i, slow) for i in range(20)])
        cache = os.path.join(lib, ".ZEMPlayerFolderInfo.dat")
        assert not os.path.exists(cache)

        def thumbnails():
            """Names in the cache's list order and which of them have a
            thumbnail; None while the file is missing or half written."""
            try:
                with open(cache, "rb") as f:
                    data = zemcache.read_file(f.read())
            except FileNotFoundError:
                return None
            if data["error"] or data["count"] != len(data["records"]):
                return None
            names = [r["name"] for r in data["records"]]
            made = [r["name"] for r in data["records"] if any(t["tag"] == 11 for t in r["tags"])]
            return names, made

        p = self.launch(home, [])
        try:
            seen = []
            deadline = time.monotonic() + 120.0
            while not seen or len(seen[-1]) < 20:
                assert time.monotonic() < deadline, "thumbnails made: %d" % (len(seen[-1]) if seen else 0)
                state = thumbnails()
                if state is None:
                    continue
                names, made = state
                assert sorted(names) == ["clip%02d.mp4" % i for i in range(20)], names
                if not seen or made != seen[-1]:
                    seen.append(made)
                time.sleep(0.002)
            # Each state holds the first k entries of the list, one more each time.
            order = thumbnails()[0]
            for made in seen:
                assert made == order[:len(made)], (made, order)
            counts = [len(made) for made in seen]
            assert counts == list(range(counts[0], 21)), counts
            assert counts[0] <= 1, counts

            # The visible rows show every thumbnail.
            _, y, _, h = p.geometry()
            visible = [i for i in range(20) if self.box_centre(p, i)[1] + 64 < y + h]
            assert visible
            def drawn():
                shot = self.d.shot()
                return all(not near(pixel(shot, *self.box_centre(p, i)), (0, 0, 0), 20) for i in visible)

            wait_for("the thumbnails drawn", drawn)
        finally:
            p.kill()

    def case_library_resume(self):
        # Two pictures a second, each with a white bar at 12 * (its number)
        # on grey and one key frame only, so that the picture on the screen
        # names the position and a seek to a key frame shows as picture 0.
        clip = os.path.join(self.work, "numbered.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=320x240:r=2",
                        "-vf", "geq=lum='if(between(X,N*12,N*12+11),235,128)':cb=128:cr=128", "-t", "12.5",
                        "-c:v", "libx264", "-qp", "0", "-g", "250", "-pix_fmt", "yuv420p", clip], check=True)
        home, lib = self.library_home([("numbered.mp4", clip)])
        # Settings per file, an equalizer and half volume at launch: the
        # library view keeps the movie's own in the folder's cache when it
        # takes over.
        cfg = read_config(home)
        gains = [3.0, -2.0, 0.0, 0.0, 1.5, 0.0, 0.0, 0.0, 0.0, -4.0, 0.5]
        struct.pack_into("<I", cfg, OFF_INDIVIDUAL, 1)
        struct.pack_into("<I", cfg, OFF_EQUALIZER_ON, 1)
        cfg[OFF_EQUALIZER_NAME:OFF_EQUALIZER_NAME + 5] = b"Mine\0"
        struct.pack_into("<11d", cfg, OFF_EQUALIZER_GAIN, *gains)
        struct.pack_into("<d", cfg, OFF_VOLUME, 0.5)
        write_config(home, cfg)
        p = self.launch(home, [os.path.join(lib, "numbered.mp4")])
        try:
            def picture_number():
                """The number of the picture in the video view, or None."""
                shot = self.d.shot()
                (vx, vy, vw, vh), _ = self.video_and_bar(p)
                row = vy + vh // 2
                cols = [x for x in range(vx, vx + vw) if not near(pixel(shot, x, row), (0, 0, 0), 30)]
                if not cols:
                    return None
                left, right = cols[0], cols[-1] + 1
                white = [x for x in cols if near(pixel(shot, x, row), (255, 255, 255), 40)]
                if not white:
                    return None
                centre = (white[0] + white[-1] + 1) / 2.0
                return int((centre - left) * 320.0 / (right - left) // 12)

            # The position where the library takes over lies between the
            # start of the picture seen last and that picture's end plus the
            # time until Tab went out; the picture seen after the return may
            # be later by the time played since the second Tab.
            p.key("Up")
            wait_for("picture 3", lambda: (picture_number() or 0) >= 3)
            t0 = time.monotonic()
            shown = picture_number()
            p.key("Tab")
            played = time.monotonic() - t0
            wait_for("the library view", lambda: picture_number() is None)
            with open(os.path.join(lib, ".ZEMPlayerFolderInfo.dat"), "rb") as f:
                records = {r["name"]: r for r in zemcache.read_file(f.read())["records"]}
            tags = {t["tag"]: t.get("value") for t in records["numbered.mp4"]["tags"]}
            # A file opened outside the library plays with a flat equalizer
            # of its own under per-file settings, not the one of the launch.
            assert tags[3] == {"on": 0, "preset": "カスタム", "gains": [0] * 11}, tags[3]
            assert tags[8]["volume"] in (54, 55), tags[8]  # 0.5 and the step up
            time.sleep(1.0)
            t2 = time.monotonic()
            p.key("Tab")
            resumed = wait_for("the picture again", picture_number)
            played += time.monotonic() - t2
            # Two pictures a second: within one picture of those bounds.
            assert shown <= resumed <= shown + 1 + int(played * 2 + 0.999), (shown, resumed, played)
            wait_for("playing on", lambda: (picture_number() or 0) > resumed + 1)

            # The library window over the playing movie: a click on the open
            # movie stops and closes it.
            p.toggle_library_window()
            win = wait_for("the library window", p.library_window)
            # Under the main window it may reach past the screen's bottom.
            self.d.run(["xdotool", "windowmove", "--sync", win, "0", "300"], check=True)
            wait_for("the library window moved", lambda: p.geometry(win)[1] < 400)
            cx, cy = self.box_centre(p, 0, win)
            wait_for("the thumbnail", lambda: not near(pixel(self.d.shot(), cx, cy), (0, 0, 0), 20))
            self.d.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], check=True)
            wait_for("the movie closed", lambda: picture_number() is None)
            time.sleep(1.0)
            assert picture_number() is None, "the movie came back"
        finally:
            p.kill()

    def case_library_window(self):
        home, _ = self.library_home([("clip.mp4", self.bars)], startup=0)
        p = self.launch(home, [])
        try:
            mx, my, mw, mh = p.geometry()

            def under_main(g):
                x, y, w, h = g
                # Under the main window's frame, with a title bar between.
                return x == mx and w == mw and h == 210 and my + mh < y < my + mh + 80

            # The first opening: under the main window, as wide, 210 high.
            p.toggle_library_window()
            win = wait_for("the library window", p.library_window)
            assert under_main(p.geometry(win)), (p.geometry(win), (mx, my, mw, mh))

            # Resized: the view fills the new size (its background at the
            # bottom left, the header band at the right end).
            self.d.run(["xdotool", "windowsize", "--sync", win, "500", "300"], check=True)
            self.d.run(["xdotool", "windowmove", "--sync", win, "40", "500"], check=True)
            moved = wait_for("the new frame", lambda: p.geometry(win)[2:] == (500, 300) and p.geometry(win))

            def laid_out():
                x, y, w, h = p.geometry(win)
                shot = self.d.shot()
                return near(pixel(shot, x + 5, y + h - 5), (0x40, 0x40, 0xC0), 30) and \
                    not near(pixel(shot, x + w - 24, y + 10), (0x40, 0x40, 0xC0), 30)

            wait_for("the view laid out for 500 x 300", laid_out)

            # Closed by the program (the menu item again): the frame comes back.
            p.toggle_library_window()
            wait_for("the library window closed", lambda: p.library_window() is None)
            p.toggle_library_window()
            win = wait_for("the library window again", p.library_window)
            assert p.geometry(win) == moved, (p.geometry(win), moved)

            # Closed by its close button (the window manager's close): under
            # the main window again.
            self.d.run(["xdotool", "windowactivate", "--sync", win])
            self.d.run(["xdotool", "key", "alt+F4"], check=True)
            wait_for("the library window closed by the user", lambda: p.library_window() is None)
            p.toggle_library_window()
            win = wait_for("the library window once more", p.library_window)
            assert under_main(p.geometry(win)), p.geometry(win)
        finally:
            p.kill()

    def case_seek_preview(self):
        home = self.home()
        p = self.launch(home, [self.moving])
        try:
            _, (bx, by, bw, bh) = self.video_and_bar(p)
            # The seek track: 70 points in, 10 from the right end, 24 down.
            track_y = by + 24 + 2
            px = bx + 70 + (bw - 80) // 3
            known = set(self.d.run(["xdotool", "search", "--pid", str(p.proc.pid), "--name", ""]).split())

            def preview():
                """Geometry of a new 160 x 90 window of the program, or None."""
                for w in self.d.run(["xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid)]).split():
                    if w not in known and w != p.win:
                        g = p.geometry(w)
                        if g[2:] == (160, 90):
                            return g
                return None

            # The pointer rests on the track: the preview opens above it.
            self.d.run(["xdotool", "mousemove", str(px - 5), str(track_y)], check=True)
            self.d.run(["xdotool", "mousemove", str(px), str(track_y)], check=True)
            x, y, w, h = wait_for("the seek preview", preview, limit=10)
            assert y + h <= by + 24, ((x, y, w, h), by)
            assert abs(x + 78 - px) <= 2, ((x, y, w, h), px)
            out = os.environ.get("ZEM_SEEK_PREVIEW_SCREENSHOT")
            if out:
                self.d.run(["import", "-window", "root", "-crop", "480x240+%d+%d" % (x - 160, y - 60), out],
                           check=True)

            # A press where the preview lies over the bar reaches the bar,
            # which closes the preview at once.
            self.d.run(["xdotool", "mousemove", str(x + 80), str(by + (y + h - by) // 2), "click", "1"], check=True)
            wait_for("the preview closed", lambda: preview() is None, limit=2)
        finally:
            p.kill()

    def case_version_link(self):
        home = self.home()
        # xdg-open, first in PATH, records the address it is given.
        stub_dir = os.path.join(home, "bin")
        os.makedirs(stub_dir)
        opened = os.path.join(home, "opened.txt")
        stub = os.path.join(stub_dir, "xdg-open")
        with open(stub, "w") as f:
            f.write('#!/bin/sh\necho "$1" >> "%s"\n' % opened)
        os.chmod(stub, 0o755)
        p = self.launch(home, [], path=stub_dir)
        try:
            x, y, _, _ = p.geometry()
            known = set(self.d.run(["xdotool", "search", "--pid", str(p.proc.pid), "--name", ""]).split())
            # The first menu of the bar, its first item: the version dialog.
            self.d.run(["xdotool", "windowactivate", "--sync", p.win])
            self.d.run(["xdotool", "mousemove", str(x + 25), str(y + 10), "click", "1"], check=True)
            time.sleep(0.3)
            self.d.run(["xdotool", "key", "Down", "Return"], check=True)

            def dialog():
                for w in self.d.run(["xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid)]).split():
                    if w not in known and w != p.win and p.geometry(w)[2] > 100:
                        return w
                return None

            dlg = wait_for("the version dialog", dialog)
            dx, dy, dw, dh = p.geometry(dlg)

            def pixels_of(colour):
                shot = self.d.shot()
                return [(i, j) for j in range(dy, dy + dh) for i in range(dx, dx + dw)
                        if near(pixel(shot, i, j), colour, 60)]

            blue = wait_for("the link in blue", lambda: pixels_of((0, 0, 255)))
            xs = sorted(i for i, _ in blue)
            ys = sorted(j for _, j in blue)
            lx, ly = xs[len(xs) // 2], ys[len(ys) // 2]
            outside = (dx + 3, ly)

            def link_turns(colour):
                wait_for("the link in %r" % (colour,), lambda: len(pixels_of(colour)) > len(blue) // 2, limit=5)

            self.d.run(["xdotool", "mousemove", str(lx), str(ly)], check=True)
            link_turns((255, 0, 255))
            self.d.run(["xdotool", "mousedown", "1"], check=True)
            link_turns((255, 0, 0))
            # Released off the link: nothing opens.
            self.d.run(["xdotool", "mousemove", str(outside[0]), str(outside[1]), "mouseup", "1"], check=True)
            time.sleep(1.0)
            assert not os.path.exists(opened), open(opened).read()
            # Pressed and released on it: the page opens, the link turns blue.
            self.d.run(["xdotool", "mousemove", str(lx), str(ly), "mousedown", "1"], check=True)
            link_turns((255, 0, 0))
            self.d.run(["xdotool", "mouseup", "1"], check=True)
            wait_for("the page opened", lambda: os.path.exists(opened) and open(opened).read().strip())
            with open(opened) as f:
                urls = f.read().split()
            assert len(urls) == 1 and urls[0].startswith("http"), urls
            link_turns((0, 0, 255))
        finally:
            p.kill()

    def case_bad_input(self):
        home = self.home()
        p = self.launch(home, [])
        assert p.quit() == 0
        cfg = read_config(home)
        struct.pack_into("<4i", cfg, OFF_WINDOW_FRAME, -5000, -5000, 100000, 100000)
        write_config(home, cfg)
        p = self.launch(home, [])
        try:
            x, y, w, h = p.geometry()
            assert x >= 0 and y >= 0 and x + w <= SCREEN_W and y + h <= SCREEN_H, (x, y, w, h)
        finally:
            p.kill()

        # A launch argument over 1023 bytes: the open failure message, no crash.
        long_path = "/tmp/" + "a" * 1095
        p = self.launch(self.home(), [long_path])
        try:
            wait_for("the open failure message",
                     lambda: len(self.d.run(["xdotool", "search", "--onlyvisible", "--pid", str(p.proc.pid),
                                             "--name", "."]).split()) >= 2)
            assert p.proc.poll() is None, "the program ended"
        finally:
            p.kill()

    def close(self):
        self.d.close()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("skipped: missing " + " ".join(missing))
        return SKIP
    exe = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or ["bars", "keys", "resume", "library", "thumbnails", "library_resume", "library_window",
                             "seek_preview", "version_link", "bad_input"]
    failed = []
    with tempfile.TemporaryDirectory(prefix="zemplayer-xvfb-") as work:
        cases = Cases(exe, work)
        try:
            for name in names:
                try:
                    getattr(cases, "case_" + name)()
                    print("PASS " + name)
                except Exception as e:  # report every case, then fail
                    print("FAIL %s: %r" % (name, e))
                    failed.append(name)
        finally:
            cases.close()
            if failed and os.path.exists(os.path.join(work, "player.log")):
                with open(os.path.join(work, "player.log"), errors="replace") as f:
                    sys.stdout.write(f.read()[-3000:])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
