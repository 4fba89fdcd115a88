#!/usr/bin/env python3
"""zemplayer as a user starts it, end to end, in the session of
scripts/xsession.sh --wm --pulse (Xvfb, openbox, a PulseAudio null sink "zt").

In a private HOME with the peer network on loopback: a first start and quit
writes the settings; the library is then shared on a free UDP port and the
web remote given a free TCP port. The second start, with a movie made by
ffmpeg, must bind the peer port and show " (ライブラリ公開)" in its title,
show the movie's picture on the screen and play its tone into the sink (read
at its monitor with parec). The web remote is switched on through the menu
bar with the keyboard: the QR code shown (read with zbarimg) must name the
machine's network address and the port, and the page must answer there
(curl). The quit must write the settings with the movie as resume point.
Exit 77 (skipped) when a tool or the session is missing.

usage: xsession.sh --wm --pulse -- zemplayer_e2e.py ZEMPLAYER
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zemplayer_xvfb import (OFF_LIB_PATH, OFF_RESUME_MODE, OFF_RESUME_PATH, OFF_STARTUP, config_text,  # noqa: E402
                            read_config, wait_for, write_config)

SKIP = 77
TOOLS = ["xdotool", "xwininfo", "import", "convert", "ffmpeg", "parec", "zbarimg", "curl"]
OFF_WEB_PORT = 0xC6E
SHARING = " (ライブラリ公開)"
TONE_HZ = 1000
RATE = 48000


def run(argv, env, check=True, **kw):
    p = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if check and p.returncode != 0:
        raise AssertionError("failed: %s\n%s" % (" ".join(argv), p.stderr.decode(errors="replace")))
    return p.stdout.decode(errors="replace")


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def machine_addresses():
    """This machine's IPv4 addresses outside 127/8 and 169.254/16."""
    try:
        out = subprocess.run(["hostname", "-I"], stdout=subprocess.PIPE, text=True).stdout.split()
    except OSError:
        out = []
    return {a for a in out if a.count(".") == 3 and not a.startswith(("127.", "169.254."))}


def udp_port_bound(port):
    for name in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(name) as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            local = line.split()[1]
            if int(local.rsplit(":", 1)[1], 16) == port:
                return True
    return False


class Player:
    def __init__(self, exe, home, work, args):
        self.env = dict(os.environ, HOME=home, ZEM_NET_LOOPBACK_ONLY="1", QT_QPA_PLATFORM="xcb")
        self.env.pop("SDL_AUDIODRIVER", None)
        self.work = work
        self.log = open(os.path.join(work, "player.log"), "ab")
        self.proc = subprocess.Popen([exe] + args, env=self.env, stdout=self.log, stderr=self.log)
        self.win = wait_for("the main window", lambda: self.windows("ZEMPlayer"), 30)[0]

    def windows(self, name="."):
        out = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", name], self.env,
                  check=False)
        return out.split()

    def new_window(self, known, what):
        return wait_for(what, lambda: [w for w in self.windows() if w not in known], 20)[0]

    def title(self):
        return run(["xdotool", "getwindowname", self.win], self.env, check=False).strip()

    def keys(self, win, *names):
        run(["xdotool", "windowactivate", "--sync", win], self.env, check=False)
        for name in names:
            run(["xdotool", "key", "--clearmodifiers", name], self.env)
            time.sleep(0.15)  # the menus open on the events, one after another

    def geometry(self, win):
        out = run(["xwininfo", "-id", win], self.env)
        v = {}
        for line in out.splitlines():
            k, _, val = line.strip().partition(":")
            v[k.strip()] = val.strip()
        return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]),
                int(v["Height"]))

    def shot(self, name):
        path = os.path.join(self.work, name)
        run(["import", "-window", "root", path], self.env)
        return path

    def quit(self):
        self.keys(self.win, "ctrl+q")
        self.proc.wait(30)
        self.log.close()
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.log.closed:
            self.log.close()


def bright_share(path, box):
    """Share of the pixels in box (x, y, w, h) of a screen grab that are not black."""
    x, y, w, h = box
    out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "rgb:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    n = len(out) // 3
    lit = sum(1 for i in range(0, n * 3, 3) if max(out[i], out[i + 1], out[i + 2]) > 48)
    return lit / max(n, 1)


def tone_frequency(path):
    """Frequency of the left channel over its loud 10 ms windows only: a gap
    in the capture (a loaded machine) costs windows, not crossings."""
    with open(path, "rb") as f:
        raw = f.read()
    n = len(raw) // 4
    left = struct.unpack("<%dh" % (n * 2), raw[:n * 4])[0::2]
    step = RATE // 100
    crossings = 0
    windows = 0
    for start in range(0, n - step, step):
        w = left[start:start + step + 1]
        if min(abs(v) for v in (max(w), min(w))) < 2000:
            continue
        windows += 1
        crossings += sum(1 for i in range(1, len(w)) if (w[i - 1] < 0) != (w[i] < 0))
    return crossings / 2 / (windows / 100) if windows >= 50 else 0.0


def record_tone(env, work, seconds):
    path = os.path.join(work, "monitor.raw")
    with open(path, "wb") as f:
        rec = subprocess.Popen(["parec", "-d", "zt.monitor", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
                                "--raw"], env=env, stdout=f, stderr=subprocess.DEVNULL)
        try:
            wait_for("%d s at the monitor" % seconds,
                     lambda: os.path.getsize(path) >= seconds * RATE * 4, seconds + 20)
        finally:
            rec.terminate()
            rec.wait(5)
    return tone_frequency(path)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    exe = sys.argv[1]
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing or "DISPLAY" not in os.environ or "PULSE_SERVER" not in os.environ:
        print("skip: needs %s and the session of xsession.sh --wm --pulse" % " ".join(missing or ["DISPLAY"]))
        return SKIP
    work = tempfile.mkdtemp(prefix="zemplayer-e2e-")
    player = None
    try:
        home = os.path.join(work, "home")
        lib = os.path.join(home, "lib")
        os.makedirs(lib)
        clip = os.path.join(lib, "clip.mp4")
        run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30",
             "-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=%d:duration=30" % (TONE_HZ, RATE),
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip], os.environ)

        # First start and quit: the settings files with their defaults.
        player = Player(exe, home, work, [])
        assert player.quit() == 0, "the first quit"
        config = read_config(home)
        web_port = free_port(socket.SOCK_STREAM)
        peer_port = free_port(socket.SOCK_DGRAM)
        config[OFF_LIB_PATH:OFF_LIB_PATH + 1024] = lib.encode().ljust(1024, b"\0")
        struct.pack_into("<H", config, OFF_WEB_PORT, web_port)
        struct.pack_into("<I", config, OFF_RESUME_MODE, 1)  # resume without asking
        struct.pack_into("<I", config, OFF_STARTUP, 0)
        write_config(home, config)
        net_path = os.path.join(home, ".ZEMPlayer_NetConfig.dat")
        with open(net_path, "rb") as f:
            net = bytearray(f.read())
        assert len(net) == 672, len(net)
        struct.pack_into("<III", net, 0, peer_port, 0, 1)  # port, no logon, share the library
        with open(net_path, "wb") as f:
            f.write(net)

        # Second start with the movie: sharing, picture and sound.
        player = Player(exe, home, work, [clip])
        wait_for("the sharing in the title", lambda: player.title().endswith(SHARING), 20)
        wait_for("the peer port %d bound" % peer_port, lambda: udp_port_bound(peer_port), 20)
        x, y, w, h = player.geometry(player.win)
        video = (x, y, w, max(h - 64, 1))
        wait_for("the movie's picture", lambda: bright_share(player.shot("play.png"), video) > 0.3, 20, 0.5)
        freq = record_tone(player.env, work, 2)
        # A loaded machine stretches the capture a little; silence or noise reads far off.
        assert abs(freq - TONE_HZ) < 100, "tone at the monitor: %.1f Hz" % freq

        # The web remote through the menu bar: Alt, right to the option
        # menu, open it, up to its last item (Webリモコン).
        known = player.windows()
        player.keys(player.win, "alt", "Right", "Right", "Down", "Up", "Return")
        # The question's buttons: Cancel (with the focus), then OK.
        question = player.new_window(known, "the web remote's question")
        player.keys(question, "Tab", "Return")
        wait_for("the question answered", lambda: question not in player.windows(), 10)
        confirm = player.new_window(known, "the web remote's address")
        # Its buttons: the QR code (with the focus), then OK.
        player.keys(confirm, "space")
        qr = player.new_window(known + [question, confirm], "the QR code")
        time.sleep(0.5)
        shot = player.shot("qr.png")
        qx, qy, qw, qh = player.geometry(qr)
        crop = os.path.join(work, "qr-crop.png")
        subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (qw, qh, qx, qy), crop], check=True)
        url = run(["zbarimg", "--raw", "-q", crop], os.environ, check=False).strip()
        # The machine's network address (a phone cannot use localhost),
        # unless it has none.
        hosts = machine_addresses() or {"localhost"}
        assert url in {"http://%s:%d/rc" % (h, web_port) for h in hosts}, "QR code %r, hosts %s" % (url, hosts)
        player.keys(qr, "Escape")
        wait_for("the QR code closed", lambda: qr not in player.windows(), 10)
        player.keys(confirm, "Tab", "Return")
        wait_for("the page at " + url,
                 lambda: run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", url],
                             os.environ, check=False) == "200", 20)
        page = run(["curl", "-s", "--max-time", "5", url], os.environ)
        assert "<html" in page.lower(), page[:200]

        # Quit: the settings written, the movie kept as resume point.
        before = os.path.getmtime(os.path.join(home, ".ZEMPlayer_Config.dat"))
        assert player.quit() == 0, "the quit"
        config = read_config(home)
        assert os.path.getmtime(os.path.join(home, ".ZEMPlayer_Config.dat")) >= before
        assert config_text(config, OFF_RESUME_PATH) == clip, config_text(config, OFF_RESUME_PATH)
        assert config_text(config, OFF_LIB_PATH) == lib
        print("ok: sharing on UDP %d, picture, %.0f Hz tone, web remote at %s, settings written" %
              (peer_port, freq, url))
        return 0
    finally:
        if player is not None:
            player.kill()
        if os.environ.get("ZEM_KEEP_E2E") is None:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept", work)


if __name__ == "__main__":
    sys.exit(main())
