#!/usr/bin/env python3
"""The manuals' pictures, made from today's programs through their harnesses.

usage: make_screenshots.py BUILD_DIR OUT_DIR [PICTURE ...]

Run by scripts/make-screenshots.sh, which gives it an X session with a
window manager and PulseAudio (DISPLAY, PULSE_SERVER) and a home folder of
ordinary paths on a tmpfs over /home. Each recipe below makes one picture;
a window is taken as the program draws it (ImageMagick's import of the
window, or the harness's own grab), without the window manager's frame.
"""
import os
import shutil
import subprocess
import sys
import time

HOME = "/home/yuki"
DESKTOP = HOME + "/Desktop"
MOVIES = HOME + "/Movies"
# The status menu's tag of "配信Webサーバー..." (screnvo-harness menu-dump).
MENU_DELIVERY_SERVER = 250004
# The middle of each title of ZEMCut's menu bar, in pixels from the window's left.
MENU_X = {"ファイル": 94, "出力": 183}
# The same for ZEMPlayer's menu bar.
PLAYER_MENU_X = {"ファイル": 112, "オプション": 180}


def run(*args, **kw):
    return subprocess.run(list(args), check=True, **kw)


def prepare_home():
    for d in (DESKTOP + "/ScrenvoUploads", HOME + "/ZEMLibrary", MOVIES, HOME + "/Music"):
        os.makedirs(d, exist_ok=True)
    # A movie with moving pictures and sound, a piece of music and a voice
    # over, so that the windows show what a user would have.
    lavfi = ["ffmpeg", "-loglevel", "error", "-y"]
    run(*lavfi, "-f", "lavfi", "-i", "mandelbrot=size=640x360:rate=30", "-f", "lavfi", "-i",
        "sine=frequency=330:sample_rate=44100", "-t", "12", "-ac", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
        "-c:a", "aac", MOVIES + "/Mandelbrot.mp4")
    run(*lavfi, "-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100:beep_factor=4", "-t", "20", "-ac", "2",
        HOME + "/Music/Theme.wav")
    run(*lavfi, "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100", "-t", "8", "-ac", "1",
        "-c:a", "aac", HOME + "/Music/Narration.m4a")
    # A tone that plays into the session's sound server while a level meter is shown.
    run(*lavfi, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-af", "volume=6", "-t", "60",
        "-ac", "2", HOME + "/.tone.wav")


def visible_windows(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    wins = []
    for wid in out.stdout.split():
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        w = h = 0
        for line in info.splitlines():
            line = line.strip()
            if line.startswith("Width:"):
                w = int(line.split()[1])
            elif line.startswith("Height:"):
                h = int(line.split()[1])
        wins.append((w * h, wid))
    return sorted(wins)


def capture_largest(pid, out, settle=1.0, deadline=15.0):
    """The largest window of process pid, once it shows, as out."""
    end = time.time() + deadline
    while time.time() < end:
        wins = visible_windows(pid)
        if wins and wins[-1][0] > 40 * 40:
            time.sleep(settle)
            wid = visible_windows(pid)[-1][1]
            run("import", "-window", wid, out)
            return
        time.sleep(0.2)
    raise RuntimeError("no window for " + out)


class Screnvo:
    """screnvo-harness fed verb by verb on its standard input."""

    def __init__(self, build, env_extra=None):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", **(env_extra or {}))
        self.p = subprocess.Popen([build + "/desktop/tests/tools/screnvo-harness", "--home", HOME],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, env=env)

    def send(self, *verbs):
        for v in verbs:
            self.p.stdin.write(v + "\n")
        self.p.stdin.flush()

    def close(self):
        try:
            self.send("quit")
            self.p.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def screnvo_dialog(build, out, dialog, verbs=(), env_extra=None, settle=1.0):
    """dialog: a dialog class the harness opens, or "menu TAG" for a status
    menu item chosen as the user does."""
    s = Screnvo(build, env_extra)
    try:
        # The harness runs the event loop only while a verb runs: the
        # picture is taken during the wait.
        opener = dialog if dialog.startswith("menu ") else "dialog " + dialog
        s.send("launch", opener, *verbs, "wait never 8000")
        capture_largest(s.p.pid, out, settle)
    finally:
        s.close()


def with_tone(fn):
    player = subprocess.Popen(["paplay", HOME + "/.tone.wav"])
    try:
        time.sleep(0.5)
        fn()
    finally:
        player.kill()
        player.wait()


def zemcut_env():
    # The harness is not beside the program's resources: the button images
    # are taken from the source tree, as the tests take them.
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return dict(os.environ, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="pulseaudio",
                ZEM_RESOURCE_DIR=os.path.join(root, "editor", "resources"))


def zemcut(build, script):
    env = zemcut_env()
    subprocess.run([build + "/editor/tests/tools/zemcut-harness", "--home", HOME, "-c", script], check=True, env=env,
                   stdout=subprocess.DEVNULL, timeout=120)


def crop_bottom(path, height):
    run("convert", path, "-gravity", "South", "-crop", "x%d+0+0" % height, "+repage", path)


def window_geometry(wid):
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    g = {}
    for line in info.splitlines():
        line = line.strip()
        for key, name in (("Absolute upper-left X:", "x"), ("Absolute upper-left Y:", "y"), ("Width:", "w"),
                          ("Height:", "h")):
            if line.startswith(key):
                g[name] = int(line.split(":")[1])
    return g


def zemcut_menu(build, out, title):
    """ZEMCut's window with one menu of its bar open, as the pointer opens it."""
    # The program itself, with its resources beside it.
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="pulseaudio", HOME=HOME)
    p = subprocess.Popen([build + "/editor/app/zemcut", MOVIES + "/Mandelbrot.mp4"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.time() + 15
        while time.time() < end and not (visible_windows(p.pid) and visible_windows(p.pid)[-1][0] > 100 * 100):
            time.sleep(0.2)
        time.sleep(1.5)
        wid = visible_windows(p.pid)[-1][1]
        g = window_geometry(wid)
        # The menu bar's titles, left to right, found by their place in a
        # picture of the bar: click the one asked for.
        x = g["x"] + MENU_X[title]
        run("xdotool", "mousemove", str(x), str(g["y"] + 10), "click", "1")
        time.sleep(1.0)
        run("import", "-window", "root", "-crop", "%dx%d+%d+%d" % (g["w"], g["h"], g["x"], g["y"]), "+repage", out)
        run("xdotool", "key", "Escape")
    finally:
        p.kill()
        p.wait()


def zemconv_terminal(build, out):
    """A terminal's view of a conversion and the listing of its result."""
    conv = build + "/converter/zemconv"
    os.chdir(MOVIES)
    zem = "Mandelbrot.zem"
    lines = ["$ zemconv -i Mandelbrot.mp4 -vcodec ZEM3-DCT+ -vq 80 -t 6 Mandelbrot.zem"]
    r = subprocess.run([conv, "-y", "-i", "Mandelbrot.mp4", "-vcodec", "ZEM3-DCT+", "-vq", "80", "-t", "6", zem],
                       capture_output=True, text=True)
    lines += [l for l in r.stdout.splitlines() if l.strip() and "%" not in l][-3:]
    lines.append("$ zemconv -i Mandelbrot.zem")
    lines += subprocess.run([conv, "-i", zem], capture_output=True, text=True, check=True).stdout.splitlines()
    run("convert", "-background", "#1e1e1e", "-fill", "#e0e0e0", "-font", "DejaVu-Sans-Mono", "-pointsize", "13",
        "-border", "10", "-bordercolor", "#1e1e1e", "label:" + "\n".join(lines), out)


class Player:
    """ZEMPlayer itself on the session's display, with the home folder above."""

    def __init__(self, build, *args):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="pulseaudio", HOME=HOME,
                   XDG_CONFIG_HOME=HOME + "/.config")
        self.p = subprocess.Popen([build + "/player/app/zemplayer", *args], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        end = time.time() + 20
        while time.time() < end and not (visible_windows(self.p.pid) and visible_windows(self.p.pid)[-1][0] > 200 * 200):
            time.sleep(0.2)
        time.sleep(2.0)
        self.main = visible_windows(self.p.pid)[-1][1]

    def geometry(self):
        return window_geometry(self.main)

    def key(self, *keys):
        run("xdotool", "windowactivate", "--sync", self.main)
        for k in keys:
            run("xdotool", "key", k)
            time.sleep(0.3)

    def menu(self, title, downs):
        """Opens a menu of the bar by its title and chooses the item `downs`
        places down (disabled items and separators are skipped)."""
        g = self.geometry()
        run("xdotool", "mousemove", str(g["x"] + PLAYER_MENU_X[title]), str(g["y"] + 10), "click", "1")
        time.sleep(0.6)
        # Down from the top, or with a negative count Up from the bottom.
        for _ in range(abs(downs)):
            run("xdotool", "key", "Down" if downs > 0 else "Up")
        if downs:
            run("xdotool", "key", "Return")

    def capture_new(self, out, before, settle=1.5):
        end = time.time() + 15
        while time.time() < end:
            new = [w for w in visible_windows(self.p.pid) if w[1] not in before]
            if new:
                time.sleep(settle)
                run("import", "-window", new[-1][1], out)
                return
            time.sleep(0.2)
        raise RuntimeError("no new window for " + out)

    def windows(self):
        return [w[1] for w in visible_windows(self.p.pid)]

    def close(self):
        self.p.terminate()
        try:
            self.p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def player_picture(build, out, steps, new_window=True, settle=1.5):
    """ZEMPlayer playing the sample movie: steps(player) brings up what the
    picture shows; the new window it opens, or else the main window, is taken."""
    pl = Player(build, MOVIES + "/Mandelbrot.mp4")
    try:
        before = pl.windows()
        steps(pl)
        if new_window:
            pl.capture_new(out, before, settle)
        else:
            # The screen over the window: windows of its own over it (the
            # seek preview) are in the picture too.
            time.sleep(settle)
            g = pl.geometry()
            run("import", "-window", "root", "-crop", "%dx%d+%d+%d" % (g["w"], g["h"], g["x"], g["y"]), "+repage",
                out)
    finally:
        pl.close()


def fill_library():
    lib = HOME + "/ZEMLibrary"
    for name in ("Mandelbrot.mp4",):
        shutil.copy(MOVIES + "/" + name, lib + "/" + name)
    lavfi = ["ffmpeg", "-loglevel", "error", "-y"]
    for name, src in (("Test Card.mp4", "testsrc2=size=640x360:rate=30"), ("Life.mp4", "life=size=320x180:rate=15"),
                      ("Colours.mp4", "rgbtestsrc=size=640x360:rate=30")):
        run(*lavfi, "-f", "lavfi", "-i", src, "-t", "5", "-c:v", "libx264", "-pix_fmt", "yuv420p", lib + "/" + name)
    os.makedirs(lib + "/Holidays", exist_ok=True)


def player_library(pl):
    fill_library()
    pl.key("Tab")
    time.sleep(1.5)
    # "はい" in the question, which has the keyboard focus: use the folder.
    for k in ("Tab", "space"):
        run("xdotool", "key", k)
        time.sleep(0.3)
    time.sleep(3.0)


def player_seek_preview(pl):
    g = pl.geometry()
    # The seek track runs along the control bar, 39 pixels above the
    # window's bottom; the pointer rests on it.
    x = g["w"] * 3 // 5
    run("xdotool", "mousemove", str(g["x"] + x - 20), str(g["y"] + g["h"] - 39))
    for _ in range(5):
        time.sleep(0.1)
        run("xdotool", "mousemove_relative", "--", "4", "0")


def crop_seek_preview(path):
    # The preview over the track, as wide as the picture around the pointer.
    run("convert", path, "-gravity", "South", "-crop", "480x240+48+0", "+repage", path)


def screnvo_status_menu(build, out):
    s = Screnvo(build)
    try:
        s.send("launch", "wait never 8000")
        end = time.time() + 15
        while time.time() < end and not visible_windows(s.p.pid):
            time.sleep(0.2)
        time.sleep(1.0)
        before = [w[1] for w in visible_windows(s.p.pid)]
        g = window_geometry(before[0])
        # The status window (no tray here) opens the menu on a click.
        run("xdotool", "mousemove", str(g["x"] + g["w"] // 2), str(g["y"] + g["h"] // 2), "click", "1")
        end = time.time() + 10
        while time.time() < end:
            new = [w for w in visible_windows(s.p.pid) if w[1] not in before]
            if new:
                time.sleep(1.0)
                run("import", "-window", new[-1][1], out)
                return
            time.sleep(0.2)
        raise RuntimeError("no status menu")
    finally:
        s.close()


def recipes(build, out):
    movie = MOVIES + "/Mandelbrot.mp4"
    return {
        "screnvo-delivery-server-settings-dialog":
        lambda: screnvo_dialog(build, out("screnvo-delivery-server-settings-dialog"), "DlgSetupServer"),
        "screnvo-zem-server-settings-dialog":
        lambda: screnvo_dialog(build, out("screnvo-zem-server-settings-dialog"), "DlgZEMSrvSetup"),
        "screnvo-enable-server-dialog":
        lambda: screnvo_dialog(build, out("screnvo-enable-server-dialog"), "menu %d" % MENU_DELIVERY_SERVER),
        "screnvo-recording-dialog":
        lambda: with_tone(lambda: screnvo_dialog(build, out("screnvo-recording-dialog"), "DlgCapture",
                                                 ["dlg-set outletCheckAudio 1"], settle=2.5)),
        "screnvo-recording-options-dialog":
        lambda: screnvo_dialog(build, out("screnvo-recording-options-dialog"), "DlgCaptureEx"),
        "camera-window":
        lambda: with_tone(lambda: screnvo_camera(build, out("camera-window"))),
        "zemcut-window":
        lambda: zemcut(build, f"launch {movie}; window normal; seek 4.2; sync; wait 800; grab {out('zemcut-window')}"),
        "zemcut-control-bar-marks":
        lambda: (zemcut(
            build, f"launch {movie}; window normal; seek 2.5; sync; post 10; sync; seek 8.4; sync; post 11; sync; "
            f"seek 5.6; sync; wait 800; grab {out('zemcut-control-bar-marks')}"),
                 # The bar alone: the bottom of the window.
                 crop_bottom(out("zemcut-control-bar-marks"), 66)),
        "editor-fileinfo-dialog":
        lambda: zemcut(build, f"launch {movie}; shot DlgFileInfo {out('editor-fileinfo-dialog')}; dialog onFileInfo"),
        "zemcut-encode-dialog":
        lambda: zemcut(build, f"launch {movie}; fake-exports; shot DlgSelectEx {out('zemcut-encode-dialog')}; "
                       "dialog onOutEncode"),
        "zemcut-menu-file":
        lambda: zemcut_menu(build, out("zemcut-menu-file"), "ファイル"),
        "zemcut-menu-output":
        lambda: zemcut_menu(build, out("zemcut-menu-output"), "出力"),
        "zemplayer-playing":
        lambda: player_picture(build, out("zemplayer-playing"), lambda pl: time.sleep(3), new_window=False),
        "zemplayer-menu-file":
        lambda: player_picture(build, out("zemplayer-menu-file"), lambda pl: pl.menu("ファイル", 0), settle=0.8),
        "player-fileinfo-dialog":
        lambda: player_picture(build, out("player-fileinfo-dialog"), lambda pl: pl.menu("ファイル", 5)),
        "player-setup-dialog":
        lambda: player_picture(build, out("player-setup-dialog"), lambda pl: pl.menu("ファイル", 8)),
        "player-video-dialog":
        lambda: player_picture(build, out("player-video-dialog"), lambda pl: pl.menu("オプション", 1)),
        "player-equalizer-dialog":
        lambda: player_picture(build, out("player-equalizer-dialog"), lambda pl: pl.menu("オプション", 2)),
        "zemplayer-library-question":
        lambda: player_picture(build, out("zemplayer-library-question"), lambda pl: pl.key("Tab")),
        "zemplayer-library":
        lambda: player_picture(build, out("zemplayer-library"), player_library, new_window=False, settle=2.0),
        "zemplayer-network-dialog":
        lambda: player_picture(build, out("zemplayer-network-dialog"),
                               lambda pl: (player_library(pl), pl.menu("ファイル", -2))),
        "zemplayer-seek-preview":
        lambda: (player_picture(build, out("zemplayer-seek-preview"), player_seek_preview, new_window=False, settle=4),
                 crop_seek_preview(out("zemplayer-seek-preview"))),
        "screnvo-status-menu":
        lambda: screnvo_status_menu(build, out("screnvo-status-menu")),
        "zemconv-terminal":
        lambda: zemconv_terminal(build, out("zemconv-terminal")),
        "editor-mp4-settings-dialog":
        lambda: zemcut(
            build, f"launch; set m_Mp4SoftEncode 1; shot DlgMP4Enc {out('editor-mp4-settings-dialog')}; "
            "dialog onOptionMP4"),
        "zemcut-mixer-dialog":
        lambda: zemcut(
            build, f"launch {movie}; mixer add {HOME}/Music/Theme.wav 0 80; "
            f"mixer add {HOME}/Music/Narration.m4a 3.5 100; mixer use 1; shot DlgAudioMix {out('zemcut-mixer-dialog')}; "
            "dialog onFileAudioMix"),
    }


def screnvo_camera(build, out):
    # A microphone that hears what the session plays (monitor sources are
    # not offered as inputs, a source remapped over one is).
    subprocess.run(["pactl", "load-module", "module-remap-source", "master=zt.monitor", "source_name=zemshotmic",
                    "source_properties=device.description=Microphone"], check=True, capture_output=True)
    s = Screnvo(build, {"SCRENVO_TEST_CAMERA": "1", "SDL_AUDIODRIVER": "pulseaudio"})
    try:
        s.send("launch", "camera-show", "camera-set video 640 x 480 30.0 FPS (YUYV)", "camera-set telop 1",
               "camera-set sound 1", "camera-set audio Microphone", "camera-stats 12000")
        capture_largest(s.p.pid, out, settle=6.0)
    finally:
        s.close()


def shrink(path):
    """A large picture (a movie in it) is kept in a palette of 256 colours."""
    if os.path.getsize(path) > 100 * 1024:
        run("convert", path, "-colors", "256", "PNG8:" + path)


def main():
    build, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    prepare_home()
    table = recipes(build, lambda name: os.path.join(out_dir, name + ".png"))
    wanted = sys.argv[3:] or list(table)
    unknown = [w for w in wanted if w not in table]
    if unknown:
        print("make_screenshots: unknown pictures: %s (known: %s)" % (" ".join(unknown), " ".join(table)),
              file=sys.stderr)
        return 2
    failed = []
    for name in wanted:
        print("make_screenshots:", name, flush=True)
        try:
            table[name]()
            shrink(os.path.join(out_dir, name + ".png"))
        except (RuntimeError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            print("make_screenshots: %s failed: %s" % (name, e), file=sys.stderr)
            failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
