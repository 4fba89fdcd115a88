#!/usr/bin/env python3
"""Playback beside mpv: the same files played to the end in the ZEMPlayer
window and in mpv (--vo=x11), same Xvfb, same PulseAudio null sink.

usage: bench/player_vs_mpv.py ZEMPLAYER ZEMCONV [--load N] [--only NAME] [--files DIR] [--seeks N]
                              [--seeks-only] [--io-vm]

Files (made here, 10 s each, a 1 kHz tone at 44,100 Hz): 1080p60 H.264/AAC,
its ZEM DCT+ conversion (zemconv), 4K30 H.264/AAC. Every picture carries its
number as a row of black and white cells on a magenta band at its top; once
a screenshot has found the band on the screen (the first picture: the same
polled screenshots as bench/player_launch_bench.py), a row through the band
is read back from the X server about every 2 ms, and each number seen
counts as a picture shown. The null sink's monitor is recorded with parec;
silent 5 ms windows between the first and the last sound are the gaps.
For each player and file: CPU seconds of the player's process (getrusage
after it exits: mpv ends by itself, ZEMPlayer is stopped once the last
picture was seen), pictures shown out of those in the file after the
sampling began, the gaps, and the first-picture time from the launch.
mpv cannot read ZEM files: its row for the ZEM file plays the MP4 the ZEM
file was made of. --load N runs `stress-ng --cpu N` meanwhile (--io-vm adds
`--io 1 --vm 1`: disk and memory traffic besides); --files DIR
keeps the movies there and makes only those missing (a second run skips the
4K encoding).
--seeks N (default 9; 0 leaves it out) adds the paused exact seek: each
player plays the 1080p60 MP4 and the ZEM file (mpv: the MP4), is paused once
its first picture is up, and seeks N times to whole seconds in a fixed mixed
order (ZEMPlayer: the digit keys, which seek to a tenth of the movie each,
through xdotool; mpv: `seek S absolute+exact` over its IPC socket); each seek
is timed from the key or command to the moment the band on the screen
carries the picture of that second (within one picture). The median, least
and most of the N seeks, the seeks whose picture never came (5 s), and each
seek's time in order (the first one also waits for the pause before it).
--seeks-only leaves the playing rows out.
Prints tables; never a test.
"""
import json
import socket
import statistics
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "player", "app", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "player", "tests", "tools"))
import check_zem_sound as snd  # noqa: E402  (private PulseAudio, parec, gap analysis)
import zemplayer_xvfb as x  # noqa: E402  (the Xvfb display and screenshots)

SECONDS = 10
BITS = 10  # cells: picture numbers up to 1023
MAGENTA = (255, 0, 255)
snd.WINDOW = snd.RATE // 200  # gaps counted in 5 ms windows


def make_movie(path, w, h, fps):
    """testsrc2 with the picture number on a magenta band (the top eighth)."""
    band_h, cell_w, cell_h = h // 8, w // 12, h // 12
    code = ("color=c=black:s=%dx1:r=%d,format=rgb24,"
            "geq=r='255*mod(floor(N/pow(2,X)),2)':g='255*mod(floor(N/pow(2,X)),2)':b='255*mod(floor(N/pow(2,X)),2)',"
            "scale=%d:%d:flags=neighbor,pad=%d:%d:%d:%d:color=magenta[band];"
            "[0:v][band]overlay=0:0,format=yuv420p[v]"
            % (BITS, fps, cell_w * BITS, cell_h, w, band_h, cell_w, (band_h - cell_h) // 2))
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=%d" % (w, h, fps), "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=%d" % snd.RATE, "-filter_complex", code, "-map", "[v]",
                    "-map", "1:a", "-t", str(SECONDS), "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac",
                    "-ac", "2", path + ".part.mp4"], check=True)
    os.rename(path + ".part.mp4", path)


class RowReader:
    """One row of the screen straight from the X server (libX11 through
    ctypes): a few microseconds a read, where a screenshot takes 100 ms."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                    ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                    ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    def __init__(self, display_name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(self.XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetSubImage.restype = ctypes.POINTER(self.XImage)
        self.x.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(self.XImage),
                                        ctypes.c_int, ctypes.c_int]
        self.dpy = self.x.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError("cannot open the display")
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.image = None

    def read(self, x0, y, width):
        """BGRX bytes of the row (32-bit pixels of a 24-bit screen)."""
        if self.image is None:
            self.image = self.x.XGetImage(self.dpy, self.root, x0, y, width, 1, 0xFFFFFFFF, 2)
        else:
            self.x.XGetSubImage(self.dpy, self.root, x0, y, width, 1, 0xFFFFFFFF, 2, self.image, 0, 0)
        return ctypes.string_at(self.image.contents.data, width * 4)


# 64 magenta pixels in a row of a screenshot's RGB bytes (lossy codecs
# leave it near, not at, 255, 0, 255); a match can only start on a pixel.
BAND_RUN = re.compile(rb"(?:[\xc0-\xff][\x00-\x60][\xc0-\xff]){64}")


def find_band(shot):
    """The magenta band's rectangle on the screen (x0, y0, x1, y1), or None:
    the topmost rows with a long magenta run (the movie's own picture below
    the band may have magenta in it too)."""
    w, h, rgb = shot
    found = BAND_RUN.search(rgb)
    if not found:
        return None
    y0 = found.start() // 3 // w
    magenta = (lambda xx, yy: x.near(x.pixel(shot, xx, yy), MAGENTA, 60))
    cols = [xx for xx in range(w) if magenta(xx, y0)]
    x0, x1 = min(cols), max(cols)
    y1 = y0
    while y1 + 1 < h and magenta(x0 + 2, y1 + 1) and magenta(x1 - 2, y1 + 1):
        y1 += 1
    return (x0, y0, x1, y1) if y1 - y0 >= 6 else None


def decode(row, x0, x1):
    """The picture number in a row read across the band, or None."""
    def px(xx):
        i = (xx - x0) * 4
        return row[i + 2], row[i + 1], row[i]  # BGRX
    if not (x.near(px(x0 + 2), MAGENTA, 60) and x.near(px(x1 - 2), MAGENTA, 60)):
        return None
    span = x1 - x0 + 1
    n = 0
    for bit in range(BITS):
        r, g, b = px(x0 + int(span * (1 + bit + 0.5) / 12))
        if min(r, g, b) > 160:
            n |= 1 << bit
        elif max(r, g, b) > 90:
            return None  # neither cell colour: a picture being replaced or scaled over
    return n


class Child:
    """A player process reaped by wait4, for its CPU time (Popen.poll would
    reap it without)."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.usage = None

    def alive(self):
        if self.usage is None:
            pid, _, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.usage = usage
                self.proc.returncode = 0  # reaped here
        return self.usage is None

    def cpu_seconds(self):
        """Stops the player if it still runs; its user and system seconds."""
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 10
        while self.alive() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.alive():
            self.proc.kill()
            _, _, self.usage = os.wait4(self.proc.pid, 0)
            self.proc.returncode = 0
        return self.usage.ru_utime + self.usage.ru_stime


def play(display, out, argv, env, frames):
    """One run: (cpu s, shown, counted, first picture s, sound s, gaps)."""
    out.start()
    start = time.monotonic()
    proc = Child(argv, env)
    band, first = None, float("nan")
    while time.monotonic() - start < 30 and proc.alive():
        band = find_band(display.shot())
        if band:
            first = time.monotonic() - start
            break
    seen = set()
    if band:
        reader = RowReader(display.env["DISPLAY"])
        x0, y0, x1, y1 = band
        y = (y0 + y1) // 2
        last_new = time.monotonic()
        while proc.alive():
            n = reader.read(x0, y, x1 - x0 + 1)
            number = decode(n, x0, x1)
            now = time.monotonic()
            if number is not None and number < frames and number not in seen:
                seen.add(number)
                last_new = now
            if frames - 1 in seen and now - last_new > 0.5:
                break  # the last picture is up: the end
            if now - last_new > 4:
                break  # nothing new for 4 s: stopped
            time.sleep(0.002)
    cpu = proc.cpu_seconds()
    seconds, gaps, _ = snd.analyse(out.samples())
    counted = frames - min(seen) if seen else frames
    return cpu, len(seen), counted, first, seconds, gaps


SEEK_ORDER = [3, 7, 2, 8, 5, 1, 9, 4, 6]


def wait_number(reader, band, want, limit):
    """Polls the band until it shows a picture within one of want (None: any
    picture, once it stays the same for 0.3 s); the number, or None at the
    limit."""
    x0, y0, x1, y1 = band
    y = (y0 + y1) // 2
    start = last_change = time.monotonic()
    last = None
    while time.monotonic() - start < limit:
        n = decode(reader.read(x0, y, x1 - x0 + 1), x0, x1)
        now = time.monotonic()
        if n is not None and want is not None and abs(n - want) <= 1:
            return n
        if n != last:
            last, last_change = n, now
        elif want is None and n is not None and now - last_change > 0.3:
            return n
        time.sleep(0.001)
    return None


class MpvIpc:
    def __init__(self, path):
        self.path = path
        self.sock = None

    def send(self, *command):
        if self.sock is None:
            deadline = time.monotonic() + 10
            while True:
                try:
                    self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    self.sock.connect(self.path)
                    break
                except OSError:
                    self.sock.close()
                    self.sock = None
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
        self.sock.sendall((json.dumps({"command": list(command)}) + "\n").encode())

    def close(self):
        if self.sock:
            self.sock.close()


def seeks(display, argv, env, fps, count, mpv_socket=None):
    """Paused exact seeks: the times in ms (None for a seek whose picture
    never came), or an empty list when the first picture never came."""
    proc = Child(argv, env)
    ipc = MpvIpc(mpv_socket) if mpv_socket else None
    times = []
    try:
        start = time.monotonic()
        band = None
        while time.monotonic() - start < 30 and proc.alive() and not band:
            band = find_band(display.shot())
        if not band:
            return times
        reader = RowReader(display.env["DISPLAY"])
        win = None
        if ipc:
            ipc.send("set_property", "pause", True)
        else:
            ids = display.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.proc.pid)]).split()
            win = ids[0] if ids else None
            if win:
                display.run(["xdotool", "windowactivate", "--sync", win])
            display.run(["xdotool", "key", "space"])
        if wait_number(reader, band, None, 5) is None:
            return times
        for i in range(count):
            second = SEEK_ORDER[i % len(SEEK_ORDER)]
            want = int(round(second * SECONDS / 10 * fps))
            t0 = time.monotonic()
            if ipc:
                ipc.send("seek", second * SECONDS / 10, "absolute+exact")
            else:
                display.run(["xdotool", "key", str(second)])
            got = wait_number(reader, band, want, 5)
            times.append((time.monotonic() - t0) * 1000 if got is not None else None)
    finally:
        if ipc:
            ipc.close()
        proc.cpu_seconds()
    return times


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    player, conv = os.path.abspath(args[0]), os.path.abspath(args[1])
    load = int(args[args.index("--load") + 1]) if "--load" in args else 0
    only = args[args.index("--only") + 1] if "--only" in args else None
    seek_count = int(args[args.index("--seeks") + 1]) if "--seeks" in args else 9
    seeks_only = "--seeks-only" in args
    io_vm = "--io-vm" in args
    for tool in ("mpv", "ffmpeg", "Xvfb", "openbox", "import", "pulseaudio", "parec", "xdotool"):
        if not shutil.which(tool):
            print("missing:", tool)
            return 77
    files = os.path.abspath(args[args.index("--files") + 1]) if "--files" in args else None
    with tempfile.TemporaryDirectory(prefix="zemplayer-vs-mpv-") as work:
        keep = files or work
        os.makedirs(keep, exist_ok=True)
        mp4 = os.path.join(keep, "p1080x60.mp4")
        zem = os.path.join(keep, "p1080x60.zem")
        k4 = os.path.join(keep, "p2160x30.mp4")
        want = (lambda name: not only or only in name)
        n1080, n4k = SECONDS * 60, SECONDS * 30
        if not os.path.exists(mp4):
            make_movie(mp4, 1920, 1080, 60)
        if want("1080p60 ZEM DCT+") and not os.path.exists(zem):
            subprocess.run([conv, "-y", "-i", mp4, "-vcodec", "ZEM3-DCT+", zem], check=True,
                           stdout=subprocess.DEVNULL)
        if want("4K30 H.264") and not os.path.exists(k4):
            make_movie(k4, 3840, 2160, 30)
        cases = [("1080p60 H.264", mp4, mp4, n1080), ("1080p60 ZEM DCT+", zem, mp4, n1080),
                 ("4K30 H.264", k4, k4, n4k)]
        out = snd.PulseOutput(work)
        if not out.up():
            print("PulseAudio does not start")
            return 77
        display = x.Display(work)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(out.base, DISPLAY=display.env["DISPLAY"], HOME=home, ZEM_NET_LOOPBACK_ONLY="1",
                   SDL_AUDIODRIVER="pulseaudio", QT_QPA_PLATFORM="xcb")
        stress = None
        stress_argv = ["stress-ng", "--cpu", str(load)] + (["--io", "1", "--vm", "1"] if io_vm else []) + ["--quiet"]
        if load:
            stress = subprocess.Popen(stress_argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            print("load: %s; 1-minute load average at the start %.1f on %d cores (%d usable)"
                  % (" ".join(stress_argv[:-1]) if load else "none of ours", os.getloadavg()[0], os.cpu_count(),
                     len(os.sched_getaffinity(0))))
            print("%-18s %-9s %7s %15s %9s %8s %6s" % ("file", "player", "CPU s", "shown/in file", "first s",
                                                    "sound s", "gaps"))
            for name, ours, peer, frames in cases:
                if not want(name) or seeks_only:
                    continue
                runs = [("zemplayer", [player, ours]),
                        ("mpv x11", ["mpv", "--no-config", "--really-quiet", "--vo=x11", "--ao=pulse",
                                     "--autofit=1280x720", peer])]
                cpus = []
                for who, argv in runs:
                    cpu, shown, counted, first, seconds, gaps = play(display, out, argv, env, frames)
                    cpus.append(cpu)
                    runs_of = sum(1 for i, g in enumerate(gaps) if i == 0 or g - gaps[i - 1] > 0.011)
                    print("%-18s %-9s %7.2f %7d/%-7d %9.2f %8.2f %6s" % (name, who, cpu, shown, counted, first,
                                                                        seconds, "%d/%d" % (runs_of, len(gaps))))
                    sys.stdout.flush()
                if len(cpus) == 2 and cpus[1] > 0:
                    print("%-18s CPU zemplayer/mpv %.2fx" % (name, cpus[0] / cpus[1]))
            print("shown/in file: distinct pictures read back from the screen, of the file's pictures from the "
                  "first one read (the screenshot that found the band took the first few); gaps: silent runs/"
                  "silent 5 ms windows")
            if seek_count > 0:
                print()
                print("paused exact seeks, %d each (ms from the key or command to the picture on the screen)"
                      % seek_count)
                print("%-18s %-9s %9s %9s %9s %7s   %s" % ("file", "player", "median", "least", "most", "missed",
                                                      "each (second:ms, in order; the first follows the pause)"))
                sock = os.path.join(work, "mpv.sock")
                for name, ours, peer in (("1080p60 H.264", mp4, mp4), ("1080p60 ZEM DCT+", zem, mp4)):
                    if not want(name):
                        continue
                    runs = [("zemplayer", [player, ours], None),
                            ("mpv x11", ["mpv", "--no-config", "--really-quiet", "--vo=x11", "--ao=pulse",
                                         "--autofit=1280x720", "--keep-open=yes", "--input-ipc-server=" + sock,
                                         peer], sock)]
                    for who, argv, ipc in runs:
                        times = seeks(display, argv, env, 60, seek_count, ipc)
                        done = [t for t in times if t is not None]
                        if not done:
                            print("%-18s %-9s %9s" % (name, who, "no picture"))
                        else:
                            print("%-18s %-9s %9.0f %9.0f %9.0f %7d   %s" % (
                                name, who, statistics.median(done), min(done), max(done),
                                len(times) - len(done),
                                " ".join("%d:%s" % (SEEK_ORDER[i % len(SEEK_ORDER)],
                                                    "-" if t is None else "%.0f" % t)
                                         for i, t in enumerate(times))))
                        sys.stdout.flush()
        finally:
            if stress:
                stress.terminate()
                stress.wait()
            display.close()
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
