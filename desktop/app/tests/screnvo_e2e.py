#!/usr/bin/env python3
"""Screnvo as a user starts it: the real program in a private HOME, inside
`scripts/xsession.sh --wm --pulse --size 1280x720` (a window manager, no
tray host: the status window at the top right stands in for the status
item), driven only with X input (xdotool) and read from outside (xdotool,
ImageMagick's import, ffprobe, a ZEM peer on loopback, the settings file).

  screnvo_e2e.py SCRENVO             the hot keys, every status-menu item,
                                     the ZEM server, an even area recorded
                                     to MP4 and an odd one to ZEM, SIGTERM
  screnvo_e2e.py SCRENVO --odd-mp4   an odd area (321 x 241) recorded to
                                     MP4 comes out 320 x 240 (the MP4
                                     writer takes even sizes only)

Exit 77 outside such a session or without xdotool, import or ffprobe.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "library", "remote", "tests", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "library", "net", "tests", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "tools"))
from check_zem import free_udp_port  # noqa: E402
from lib_probe import GETDIR, Peer, utf16  # noqa: E402

SCRENVO = sys.argv[1]
SCREEN_W, SCREEN_H = 1280, 720
DEADLINE_S = 20
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    else:
        print("ok:", what, flush=True)
    return cond


def wait_for(check_fn, timeout=DEADLINE_S, step=0.05):
    end = time.monotonic() + timeout
    while True:
        got = check_fn()
        if got or time.monotonic() > end:
            return got
        time.sleep(step)


def xdotool(*args):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=DEADLINE_S)
    return r.stdout.strip()


class Program:
    """One run of the real program over a settings file written first."""

    def __init__(self, home, settings):
        self.home = home
        self.conf = os.path.join(home, ".config", "Screnvo", "Screnvo.conf")
        os.makedirs(os.path.dirname(self.conf), exist_ok=True)
        with open(self.conf, "w") as f:
            f.write("[General]\n")
            for k, v in settings.items():
                f.write(f"{k}={v}\n")
            # No test may put the machine to sleep.
            f.write("\n[Linux]\nSuspendCommand=true\n")
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        ZEM_NET_LOOPBACK_ONLY="1")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.log = open(os.path.join(home, "screnvo.log"), "w")
        self.p = subprocess.Popen([SCRENVO], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        self.status = wait_for(self.find_status_window)
        if not self.status:
            raise SystemExit("the status window never showed")

    def windows(self):
        out = xdotool("search", "--onlyvisible", "--pid", self.p.pid)
        return set(w for w in out.split() if w)

    def geometry(self, win):
        out = xdotool("getwindowgeometry", "--shell", win)
        g = {}
        for line in out.splitlines():
            k, _, v = line.partition("=")
            if k in ("X", "Y", "WIDTH", "HEIGHT"):
                g[k] = int(v)
        return g

    def find_status_window(self):
        for w in self.windows():
            g = self.geometry(w)
            if g.get("Y") == 0 and g.get("X", 0) + g.get("WIDTH", 0) == SCREEN_W and g.get("HEIGHT") == 22:
                return w
        return None

    def status_width(self):
        return self.geometry(self.status).get("WIDTH")

    def stored(self, key):
        with open(self.conf) as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                if k == key:
                    return v
        return None

    def new_window(self, before, timeout=DEADLINE_S):
        return wait_for(lambda: sorted(self.windows() - before - {self.status}), timeout)

    def close(self, win, key="Escape"):
        xdotool("windowactivate", "--sync", win)
        xdotool("key", key)
        return wait_for(lambda: win not in self.windows(), 10)

    def hotkey(self, key):
        xdotool("key", "--clearmodifiers", "super+shift+" + key)

    def open_menu(self):
        """A click on the status window opens the menu; tried again when a
        busy machine lost the click."""
        for _ in range(3):
            before = self.windows()
            g = self.geometry(self.status)
            xdotool("mousemove", g["X"] + 10, 5, "click", "1")
            menu = self.new_window(before, 5)
            if menu:
                time.sleep(0.2)
                return menu
        return check(False, "a click on the status window opens the menu")

    def menu(self, path):
        """Chooses an item with the keyboard: `path` holds the item's place
        among the items (separators not counted) of the menu and of each
        submenu on the way."""
        if not self.open_menu():
            return False
        for depth, i in enumerate(path):
            if depth > 0:
                # Right opens the submenu with its first item selected.
                xdotool("key", "Right")
                time.sleep(0.3)
            for _ in range(i + (1 if depth == 0 else 0)):
                xdotool("key", "Down")
        xdotool("key", "Return")
        time.sleep(0.3)
        return True

    def alive(self):
        return self.p.poll() is None and self.find_status_window() is not None

    def terminate(self):
        self.p.send_signal(signal.SIGTERM)
        try:
            self.p.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.log.close()
        return self.p.returncode

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        if not self.log.closed:
            self.log.close()


def base_settings(home, lib, port, zem_out, path):
    s = {f"Basic_{k}": 1 for k in ("Shortcut", "Mirror", "Effect", "ScreenKey", "RecMon", "RecVideoMon", "WebCamera",
                                    "ClipViewer", "DeliveryServer", "ZEMServer", "ToolBox", "UseMouseButton",
                                    "ReverseWheel", "DisableAppNap")}
    s.update({
        "Basic_Shortcut": 2, "Basic_ZEMServer": 2,
        "WebServer_UseStartDlg": 1, "ZEMServer_PortNo": port, "WebServer_LibFolderPath": lib,
        "RecMode_DisplayNo": 0, "RecMode_AreaSet": 2, "RecMode_FrameRate": 10, "RecMode_Audio": 1,
        "RecMode_AddDate": 1, "RecMode_ZEMOut": 2 if zem_out else 1, "RecMode_TimeLimit": 1, "RecMode_OutRes": 1,
        "RecMode_IconText": 2, "RecMode_Path": path,
    })
    return s


def window_toggles(prog, name, on, off):
    """`on` opens a window of the program, `off` closes it again."""
    before = prog.windows()
    on()
    win = prog.new_window(before, 10)
    if not check(bool(win), f"{name} opens its window"):
        return
    time.sleep(0.3)
    off()
    check(wait_for(lambda: not (set(win) & prog.windows()), 10), f"{name} closes its window again")


def dialog_opens(prog, name, action, key="Escape"):
    """`action` shows a dialog or message, which `key` closes."""
    before = prog.windows()
    action()
    win = prog.new_window(before, 10)
    if not check(bool(win), f"{name} shows its dialog"):
        return
    time.sleep(0.3)
    for w in win:
        prog.close(w, key)
    check(wait_for(lambda: not (set(win) & prog.windows()), 10) and prog.alive(), f"{name}: the dialog closes")


def status_text_moves(prog):
    """Two pictures of the status window's text part a second and a half
    apart differ (the elapsed time and the size moved)."""
    shots = []
    for i in range(2):
        out = os.path.join(prog.home, f"status{i}.rgb")
        subprocess.run(["import", "-window", prog.status, "-crop", "190x22+30+0", "-depth", "8", "rgb:" + out],
                       timeout=30, check=False)
        shots.append(open(out, "rb").read() if os.path.exists(out) else b"")
        time.sleep(1.5)
    return len(shots[0]) > 0 and shots[0] != shots[1]


def icon_blinks(prog):
    """The icon part of the status window changes while recording: looked at
    for up to eight seconds, since on a busy machine each grab of the window
    takes a good part of a second and two grabs may fall in one phase."""
    seen = set()
    end = time.monotonic() + 8
    while time.monotonic() < end and len(seen) < 2:
        out = os.path.join(prog.home, "icon.rgb")
        subprocess.run(["import", "-window", prog.status, "-crop", "22x22+5+0", "-depth", "8", "rgb:" + out],
                       timeout=30, check=False)
        if os.path.exists(out):
            seen.add(open(out, "rb").read())
        time.sleep(0.15)
    return len(seen) >= 2


def drag(points):
    xdotool("mousemove", *points[0])
    time.sleep(0.2)
    xdotool("mousedown", "1")
    for p in points[1:]:
        xdotool("mousemove", *p)
        time.sleep(0.1)
    xdotool("mouseup", "1")


def record_area(prog, start, w, h, seconds=3.0):
    """Starts a recording from the status menu of a w x h area drawn at
    (100, 100), lets it run, ends it with its hot key; the recorded time in
    seconds, or None when it never ran."""
    def full_screen(win):
        g = prog.geometry(win)
        return g.get("WIDTH") == SCREEN_W and g.get("HEIGHT") == SCREEN_H

    def new_dialog(before):
        return wait_for(lambda: [w for w in sorted(prog.windows() - before - {prog.status}) if not full_screen(w)], 10)

    before = prog.windows()
    start()
    for step in ("the recording dialog", "the saved-areas dialog"):
        dlg = new_dialog(before)
        if not check(bool(dlg), f"{step} shows"):
            return None
        before = prog.windows()
        # Return presses the dialog's default button (record, OK).
        prog.close(dlg[0], "Return")
    overlay = wait_for(lambda: [w for w in prog.windows() if full_screen(w)], 10)
    if not check(bool(overlay), "the area overlay shows"):
        return None
    time.sleep(0.5)
    before = prog.windows()
    # From the bottom-right corner to the top-left one.
    drag([(100 + w, 100 + h), (100 + w // 2, 100 + h // 2), (100, 100)])
    trim = new_dialog(before)
    if not check(bool(trim), "the trimming dialog shows"):
        return None
    before = prog.windows()
    prog.close(trim[0], "Return")
    if not check(wait_for(lambda: prog.status_width() == 222, 10), "the status item shows the recording's text"):
        shown = [xdotool("getwindowname", w) for w in sorted(prog.windows() - before)]
        check(False, f"the {w} x {h} recording started (windows shown instead: {shown})")
        return None
    began = time.monotonic()
    check(icon_blinks(prog), "the status icon blinks while recording")
    check(status_text_moves(prog), "the status text moves while recording")
    time.sleep(max(0.0, seconds - (time.monotonic() - began)))
    prog.hotkey("v")
    check(wait_for(lambda: prog.status_width() == 32, 10), "the recording's hot key ends it")
    return time.monotonic() - began


def probe(path):
    """Width, height and length in seconds of the first video stream."""
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height:format=duration", "-of", "default=nw=1", path],
                       capture_output=True, text=True, timeout=60)
    vals = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
    try:
        return int(vals["width"]), int(vals["height"]), float(vals["duration"])
    except (KeyError, ValueError):
        return None


def check_movie(path, want_w, want_h, recorded, what):
    got = probe(path) if os.path.exists(path) else None
    if not check(got is not None, f"{what}: ffprobe reads {path}"):
        return
    w, h, length = got
    check((w, h) == (want_w, want_h), f"{what}: {w} x {h}, expected {want_w} x {want_h}")
    # The hot key's end reaches the program within the polling above.
    check(abs(length - recorded) < 1.5, f"{what}: {length:.2f} s long, recorded for about {recorded:.2f} s")


def zem_server_answers(port, lib):
    class Port:
        pass

    srv = Port()
    srv.port = port
    try:
        peer = Peer(srv)
        r = peer.request(GETDIR, utf16("\\"))
    except SystemExit as e:
        return check(False, f"the ZEM server answers a peer on loopback: {e}")
    return check(r is not None and r[1] is not None and "marker.txt".encode("utf-16-le") in r[1],
                 "the ZEM server answers a peer on loopback with the library's listing")


def main_session(root):
    home = tempfile.mkdtemp(prefix="home-", dir=root)
    lib = tempfile.mkdtemp(prefix="lib-", dir=root)
    with open(os.path.join(lib, "marker.txt"), "w") as f:
        f.write("library")
    port = free_udp_port()
    mp4 = os.path.join(home, "even.mp4")
    prog = Program(home, base_settings(home, lib, port, False, mp4))
    try:
        check(prog.status_width() == 32, "the status window shows, 32 wide")
        # Start-up started the ZEM server without a question.
        check(wait_for(lambda: prog.stored("Basic_ZEMServer") is not None, 10), "start-up saved the settings")
        check(prog.stored("Basic_ZEMServer") == "2", "start-up started the ZEM server and kept it on")
        zem_server_answers(port, lib)

        # Hot keys: the tool windows open and close.
        for key, name in (("t", "Super+Shift+T (recording monitor)"), ("p", "Super+Shift+P (clip viewer)"),
                          ("m", "Super+Shift+M (magnifier)"), ("k", "Super+Shift+K (on-screen keyboard)"),
                          ("b", "Super+Shift+B (tool box)")):
            window_toggles(prog, name, lambda: prog.hotkey(key), lambda: prog.hotkey(key))
        dialog_opens(prog, "Super+Shift+S (preferences)", lambda: prog.hotkey("s"))
        # No camera in the session: a message says so (a camera window
        # where one exists); both close.
        dialog_opens(prog, "Super+Shift+C (camera)", lambda: prog.hotkey("c"), "Return")
        if prog.windows() - {prog.status}:
            prog.hotkey("c")
        # Macro recording: the status item says so, the key again drops it.
        prog.hotkey("r")
        check(wait_for(lambda: prog.status_width() == 112, 10), "Super+Shift+R starts a macro recording")
        prog.hotkey("r")
        check(wait_for(lambda: prog.status_width() == 32, 10), "Super+Shift+R again drops it")
        # The pointer to the main display's centre.
        xdotool("mousemove", 10, 400)
        prog.hotkey("z")
        check(wait_for(lambda: xdotool("getmouselocation", "--shell").startswith(f"X={SCREEN_W // 2}\nY={SCREEN_H // 2}"),
                       10), "Super+Shift+Z moves the pointer to the centre")
        # Switches stored at once.
        prog.hotkey("e")
        check(wait_for(lambda: prog.stored("Basic_Effect") == "2", 10), "Super+Shift+E switches the effects on")
        prog.hotkey("a")
        check(wait_for(lambda: prog.stored("Basic_RecMon") == "2", 10), "Super+Shift+A starts the sound-input monitor")
        prog.hotkey("a")
        check(wait_for(lambda: prog.stored("Basic_RecMon") == "1", 10), "Super+Shift+A again stops it")
        # The rest run without a window: the mark (none set), the
        # magnifier's keys while it is closed, the shortcut ring (off), the
        # middle click, the displays switched on, the twelve (empty) macros.
        for key in ("0", "1", "2", "9", "8", "w", "x", "d", *[f"F{i}" for i in range(1, 13)]):
            prog.hotkey(key)
        # The emulated middle click comes half a second after its key.
        time.sleep(1.0)
        check(prog.alive() and prog.windows() == {prog.status}, "the windowless hot keys leave only the status window")

        # The status menu, item by item (places among the items, separators
        # not counted; one display).
        DISPLAY, MACROS, SCRIPTS, REC = 0, 1, 2, 3
        dialog_opens(prog, "環境設定...", lambda: prog.menu([4]))
        for i, name in ((5, "サウンド入力モニター..."), (6, "ショートカット..."), (7, "ZEMサーバー..."),
                        (8, "配信Webサーバー...")):
            dialog_opens(prog, name, lambda i=i: prog.menu([i]))
        for i, name in ((9, "ツールボックス"), (10, "拡大鏡"), (12, "スクリーンキーボード"), (14, "画像クリップビューア")):
            window_toggles(prog, name, lambda i=i: prog.menu([i]), lambda i=i: prog.menu([i]))
        window_toggles(prog, "画面収録モニター", lambda: prog.menu([REC, 1]), lambda: prog.menu([REC, 1]))
        prog.menu([11])
        check(wait_for(lambda: prog.stored("Basic_Effect") == "1", 10), "エフェクト switches the effects off")
        dialog_opens(prog, "カメラ", lambda: prog.menu([13]), "Return")
        if prog.windows() - {prog.status}:
            prog.menu([13])
        dialog_opens(prog, "バージョン情報...", lambda: prog.menu([15]))
        dialog_opens(prog, "スクリプトの管理...", lambda: prog.menu([SCRIPTS, 0]))
        prog.menu([MACROS, 12])
        check(wait_for(lambda: prog.status_width() == 112, 10), "登録の開始 starts a macro recording")
        prog.menu([MACROS, 12])
        check(wait_for(lambda: prog.status_width() == 32, 10), "登録の中止 drops it")
        prog.menu([MACROS, 0])
        prog.menu([DISPLAY, 1])
        check(wait_for(lambda: prog.stored("Basic_MarkResNo0") not in (None, "0"), 10),
              "現在の解像度にマークを付ける stores the mark")
        dialog_opens(prog, "終了 (answered no)", lambda: prog.menu([16]))
        check(prog.alive(), "the program runs on after the quit question is refused")

        # An even area to MP4 from the status menu.
        recorded = record_area(prog, lambda: prog.menu([REC, 0]), 320, 240)
        if recorded is not None:
            check_movie(mp4, 320, 240, recorded, "MP4 of a 320 x 240 area")

        before = os.stat(prog.conf).st_mtime_ns
        check(prog.terminate() == 0, "SIGTERM ends the program through its quit sequence")
        check(os.stat(prog.conf).st_mtime_ns != before, "the quit wrote the settings")
        check(prog.stored("Basic_ZEMServer") == "2" and prog.stored("Basic_Shortcut") == "2",
              "the written settings keep the switches")
    finally:
        prog.kill()


def area_session(root, zem, w, h, want_w, want_h, what):
    """An area recorded with its hot key, to ZEM or MP4, then SIGTERM; the
    movie ffprobe reads is want_w x want_h."""
    home = tempfile.mkdtemp(prefix="home-", dir=root)
    path = os.path.join(home, "area.zem" if zem else "area.mp4")
    s = base_settings(home, home, free_udp_port(), zem, path)
    s["Basic_ZEMServer"] = 1
    prog = Program(home, s)
    try:
        recorded = record_area(prog, lambda: prog.hotkey("v"), w, h)
        check(prog.terminate() == 0, "SIGTERM ends the program")
        if recorded is not None:
            check_movie(path, want_w, want_h, recorded, what)
    finally:
        prog.kill()


def main():
    if not os.environ.get("DISPLAY") or not os.environ.get("PULSE_SERVER"):
        print("skip: needs scripts/xsession.sh --wm --pulse")
        return 77
    for tool in ("xdotool", "import", "ffprobe"):
        if shutil.which(tool) is None:
            print(f"skip: {tool} is not installed")
            return 77
    root = tempfile.mkdtemp(prefix="screnvo-e2e-")
    try:
        if sys.argv[2:] == ["--odd-mp4"]:
            # The MP4 writer takes even sizes only: an odd area is recorded
            # at the even size below it.
            area_session(root, False, 321, 241, 320, 240, "MP4 of a 321 x 241 area (rounded down to even)")
        else:
            main_session(root)
            # ZEM keeps odd sizes.
            area_session(root, True, 321, 241, 321, 241, "ZEM of a 321 x 241 area")
    finally:
        if failures:
            for log in sorted(os.popen(f"find {root} -name screnvo.log").read().split()):
                print(f"--- {log}\n" + open(log).read()[-3000:])
        shutil.rmtree(root, ignore_errors=True)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
