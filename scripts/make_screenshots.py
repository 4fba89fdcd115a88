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
    env = zemcut_env()
    p = subprocess.Popen([build + "/editor/tests/tools/zemcut-harness", "--home", HOME, "-c",
                          f"launch {MOVIES}/Mandelbrot.mp4; window normal; seek 4.2; sync; wait 12000"], env=env,
                         stdout=subprocess.DEVNULL)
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
    s = Screnvo(build, {"SCRENVO_TEST_CAMERA": "1"})
    try:
        s.send("launch", "camera-show", "camera-set video 640 x 480 30.0 FPS (YUYV)", "camera-set telop 1",
               "camera-set sound 1", "camera-stats 8000")
        capture_largest(s.p.pid, out, settle=3.0)
    finally:
        s.close()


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
        except (RuntimeError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
            print("make_screenshots: %s failed: %s" % (name, e), file=sys.stderr)
            failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
