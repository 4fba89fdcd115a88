#!/usr/bin/env python3
"""Area recordings on an X session with a window manager (run inside
scripts/xsession.sh --wm): the recording dialog's area switch opens the
saved-areas dialog; a new area drawn with the pointer on the overlay (from
the bottom-right to the top-left corner) reaches the trimming dialog as
four numbers; the corrected width is recorded and saved under a name; the
next recording offers that name and shows it framed on the overlay; the
overlay is gone when its dialog's thread has closed it. With xcompmgr
running the overlay is a 32-bit window.

usage: check_area_x.py SCRENVO-HARNESS [TESTCARD]
Exit 77 (skipped) without an X display, xdotool or xwininfo.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from harness_run import Session, check, finish

REC = 230000  # "画面収録を開始..."
CARD = (600, 400, 320, 200)  # a testcard under the overlay: x, y, width, height


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=10)


def ask(session, verb, name):
    session.send(verb)
    seen, ev = session.until(name)
    check(ev is not None, f"{verb}: no {name} ({seen})")
    return ev or {}


def overlay_when(session, cond, limit_s=10):
    s = {}
    for _ in range(limit_s * 4):
        s = ask(session, "overlay-state", "overlay-state")
        if cond(s):
            break
        session.send("wait never 250")
    return s


def depth(xid):
    out = subprocess.run(["xwininfo", "-id", xid], capture_output=True, text=True, timeout=10).stdout
    for line in out.splitlines():
        if "Depth:" in line:
            return int(line.split(":")[1])
    return 0


def pixel(png, x, y):
    """R, G, B of one pixel of a screenshot (ImageMagick)."""
    out = subprocess.run(["convert", png, "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"], capture_output=True,
                         timeout=30).stdout
    return list(out[:3]) if len(out) >= 3 else [0, 0, 0]


def read_presets(home):
    """The presets file read with struct: an i32 count, then 144-byte
    records (128 name bytes, x, y, width, height); None when its size does
    not match its count."""
    with open(os.path.join(home, ".Screnvo_Area.dat"), "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<i", data)
    if len(data) != 4 + 144 * count:
        return None
    out = []
    for i in range(count):
        name, x, y, w, h = struct.unpack_from("<128s4i", data, 4 + 144 * i)
        out.append((name.split(b"\0")[0].decode(), x, y, w, h))
    return out


def frame_size(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height", "-of", "json", path], capture_output=True, text=True,
                         timeout=30).stdout
    streams = json.loads(out or "{}").get("streams", [])
    return [streams[0]["width"], streams[0]["height"]] if streams else None


def start_session(harness, home, extra=()):
    env = dict(os.environ, QT_QPA_PLATFORM="xcb")
    session = Session(harness, home, env, timeout_s=20)
    for verb in ("load", "set RecMode_DisplayNo 0", "set RecMode_AreaSet 1", "set RecMode_OutRes 0",
                 "set RecMode_FrameRate 10", "set RecMode_Audio 0", f"set RecMode_Path {home}/area.mp4",
                 "set RecMode_AddDate 0", "set RecMode_ZEMOut 0", "set RecMode_TimeLimit 0", *extra, "save",
                 "launch"):
        session.send(verb)
    session.until("launched")
    return session


def row(png, x, y, width):
    """R, G, B triples of one row of a screenshot (ImageMagick)."""
    out = subprocess.run(["convert", png, "-crop", f"{width}x1+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=30).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out) - 2, 3)]


def tinted_number(png):
    """The testcard's number read through the grey tint (its dark 0x14 and
    light 0xEB blended half with the tint's 0xD9), or None where a stripe is
    neither: the card untinted, or hidden."""
    pixels = row(png, CARD[0], CARD[1] + CARD[3] // 2, CARD[2])
    if len(pixels) < CARD[2]:
        return None
    n = 0
    for bit in range(16):
        p = pixels[(2 * bit + 1) * CARD[2] // 32]
        if max(p) - min(p) > 30:
            return None
        if 95 <= p[0] <= 145:
            n <<= 1
        elif p[0] >= 200:
            n = (n << 1) | 1
        else:
            return None
    return n


def live_through_tint(home, session):
    """Two grabs of the screen while the overlay waits for a drag: the card
    shows through the tint and its number moved on between them."""
    # The compositing manager may show the overlay a while after it opened
    # on a loaded machine: each grab is taken again for up to 10 s until the
    # card reads through the tint (and, the second time, has moved on). The
    # harness runs its event loop only inside a verb, so the pauses are its
    # waits: a sleep here would leave the overlay's events unread.
    shots = []
    for i in range(2):
        shot = os.path.join(home, f"tint{i}.png")
        deadline = time.monotonic() + 10
        while True:
            subprocess.run(["import", "-window", "root", shot], timeout=30)
            n = tinted_number(shot)
            if (n is not None and (i == 0 or shots[0] is None or n > shots[0])) or time.monotonic() > deadline:
                break
            ask(session, "wait never 300", "waited")
        shots.append(n)
        ask(session, "wait never 600", "waited")
    samples = row(os.path.join(home, "tint1.png"), CARD[0], CARD[1] + CARD[3] // 2, CARD[2])[::CARD[2] // 16]
    check(None not in shots and shots[1] > shots[0],
          f"the moving testcard shows through the grey tint: {shots} (stripes {samples})")


def harness_windows(session):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(session.p.pid)], capture_output=True,
                         text=True, timeout=10).stdout
    return set(out.split())


def status_windows(session):
    """The harness's windows once its status window shows: the window
    manager maps it a while after the launch on a loaded machine, and it is
    no window the overlay leaves behind."""
    deadline = time.monotonic() + 10
    while True:
        wins = harness_windows(session)
        if wins or time.monotonic() > deadline:
            return wins
        ask(session, "wait never 100", "waited")


def draw_and_confirm(harness, home, through_tint=False):
    session = start_session(harness, home)
    session.send(f"menu {REC}")
    # The saved-areas dialog: item 0 (a new area) and OK.
    session.send("dlg-press onOk")
    # Shown: the harness has read the overlay's map (its window is exposed),
    # so it paints at its next turn.
    s = overlay_when(session, lambda s: s.get("inSelect") and s.get("exposed"))
    check(s.get("open") and s.get("inSelect") and s.get("exposed") and s.get("level") == 25,
          f"the overlay waits for a drag: {s}")
    translucent = s.get("translucent")
    if translucent is not None and s.get("xid"):
        want = 32 if translucent else 24
        check(depth(s["xid"]) == want, f"the overlay's depth with translucent={translucent}")
    if through_tint and shutil.which("import") and shutil.which("convert"):
        check(translucent, f"with a compositing manager the overlay is translucent: {s}")
        live_through_tint(home, session)
    # From the bottom-right to the top-left corner.
    xdotool("mousemove", "300", "200")
    time.sleep(0.2)
    xdotool("mousedown", "1")
    for x, y in ((250, 150), (150, 100), (100, 50)):
        xdotool("mousemove", str(x), str(y))
        time.sleep(0.1)
    xdotool("mouseup", "1")
    session.send("wait never 500")
    s = ask(session, "overlay-state", "overlay-state")
    check(s.get("select") == [100, 50, 200, 150] and not s.get("inSelect"), f"the drawn area: {s}")
    session.send("dlg-dump")
    seen, _ = session.until("dlg-dump")
    fields = {e["name"]: e.get("text") for e in seen if e.get("ev") == "dlg-control"}
    check([fields.get(n) for n in ("m_TextX", "m_TextY", "m_TextCX", "m_TextCY")] == ["100", "50", "200", "150"],
          f"the trimming dialog shows the area: {fields}")
    for verb in ("dlg-set m_TextCX 320", "dlg-set m_CheckSave 1", "dlg-set m_TextName 左上", "dlg-press onOk"):
        session.send(verb)
    session.send("wait never 1500")
    st = ask(session, "rec-state", "rec-state")
    check(st.get("recording"), f"the area records: {st}")
    gone = overlay_when(session, lambda s: not s.get("open"))
    check(not gone.get("open"), f"the overlay closed once the recording started: {gone}")
    session.send("rec-stop")
    session.until("rec-stopped")
    areas = ask(session, "areas", "areas")
    check(areas.get("items") == [{"name": "左上", "x": 100, "y": 50, "w": 320, "h": 150}],
          f"the area is saved: {areas}")
    session.close()
    check(read_presets(home) == [("左上", 100, 50, 320, 150)], f"the file as written: {read_presets(home)}")
    size = frame_size(os.path.join(home, "area.mp4"))
    check(size == [320, 150], f"the recording holds the corrected area: {size}")


def saved_area_framed(harness, home):
    session = start_session(harness, home)
    before = status_windows(session)
    check(before, "the status window shows")
    session.send(f"menu {REC}")
    session.send("dlg-set m_PopupSel 左上")
    s = overlay_when(session, lambda s: s.get("open") and s.get("select") == [100, 50, 320, 150])
    check(s.get("select") == [100, 50, 320, 150], f"choosing the saved area shows it: {s}")
    if shutil.which("import") and shutil.which("convert"):
        shot = os.path.join(home, "framed.png")
        ask(session, "wait never 500", "waited")  # painted
        subprocess.run(["import", "-window", "root", shot], timeout=30)
        # A bar above the area is tinted yellow; the area itself is not.
        bar, inside = pixel(shot, 150, 45), pixel(shot, 200, 100)
        check(bar[0] > bar[2] + 40 and bar[1] > bar[2] + 40, f"the bar above the area is yellow: {bar}")
        check(not (inside[0] > inside[2] + 40 and inside[1] > inside[2] + 40), f"the area is clear: {inside}")
    # Cancel: the dialog's thread closes the overlay before it returns.
    session.send("dlg-press onCancel")
    gone = overlay_when(session, lambda s: not s.get("open"))
    check(not gone.get("open"), f"cancel closes the overlay: {gone}")
    left = harness_windows(session) - before
    check(not left, f"no overlay or dialog window of the harness is left on the screen: {left}")
    session.close()


def start_areacard(testcard, *extra):
    card = subprocess.Popen([testcard, "--size", "400x300", "--pos", "300", "200", "--title", "areacard",
                             "--managed", *extra], stdout=subprocess.PIPE, text=True)
    check(card.stdout.readline().startswith("ready"), "testcard starts")
    time.sleep(0.5)
    return card


def listed_areacard(session):
    wins = ask(session, "windows", "windows")
    win = next((w for w in wins.get("list", []) if w.get("name") == "areacard"), None)
    check(win is not None, f"the test window is listed: {wins}")
    return win


def window_area(harness, home, testcard):
    """A window's area: the window is tinted (the overlay's sub-area is its
    rectangle) and a drag past its corner stops at its last pixel."""
    card = start_areacard(testcard)
    session = None
    try:
        session = start_session(harness, home)
        win = listed_areacard(session)
        if win is None:
            return
        session.send(f"rec-window {win['id']}")
        session.send("dlg-press onOk")
        s = overlay_when(session, lambda s: s.get("inSelect"))
        x, y, w, h = win["x"], win["y"], win["w"], win["h"]
        check(s.get("sub") == [x, y, w, h] and s.get("level") == 3, f"the window is the sub-area: {s} {win}")
        xdotool("mousemove", str(x + 50), str(y + 40))
        time.sleep(0.2)
        xdotool("mousedown", "1")
        for dx in (100, 300, 900):
            xdotool("mousemove", str(x + dx), str(y + dx))
            time.sleep(0.1)
        xdotool("mouseup", "1")
        session.send("wait never 500")
        s = ask(session, "overlay-state", "overlay-state")
        check(s.get("select") == [x + 50, y + 40, w - 51, h - 41], f"the drag stays inside the window: {s}")
        session.send("dlg-press onCancel")
        gone = overlay_when(session, lambda s: not s.get("open"))
        check(not gone.get("open"), f"cancel closes the window's overlay: {gone}")
    finally:
        if session:
            session.close()
        card.terminate()
        card.wait(timeout=10)


def window_area_from_click(harness, home, testcard):
    """From the picker's click on a window: the window is the overlay's
    sub-area, a drawn 200 x 100 at (50, 20) of it reaches the trimming
    dialog in the window's own coordinates and records a movie of that size
    showing that part of the window."""
    # A still pattern: the movie's last picture is compared with a grab taken
    # before the stop, and a moving card may have changed in between (by
    # seconds on a loaded machine). The cells (23 px) show a misplaced area.
    card = start_areacard(testcard, "--checker", "23")
    session = None
    try:
        session = start_session(harness, home)
        win = listed_areacard(session)
        if win is None:
            return
        x, y, w, h = win["x"], win["y"], win["w"], win["h"]
        picking = ask(session, "pick-window", "pick-window")
        check(picking.get("watching"), f"the click watcher runs: {picking}")
        xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        session.send("wait never 500")
        # The saved-areas dialog over the tinted window: item 0 (a new area) and OK.
        session.send("dlg-press onOk")
        s = overlay_when(session, lambda s: s.get("inSelect"))
        check(s.get("sub") == [x, y, w, h] and s.get("level") == 3, f"the window is the sub-area: {s} {win}")
        drag([(x + 50, y + 20), (x + 150, y + 70), (x + 250, y + 120)])
        session.send("dlg-dump")
        seen, _ = session.until("dlg-dump")
        fields = {e["name"]: e.get("text") for e in seen if e.get("ev") == "dlg-control"}
        check([fields.get(n) for n in ("m_TextX", "m_TextY", "m_TextCX", "m_TextCY")] == ["50", "20", "200", "100"],
              f"the trimming dialog shows the area within the window: {fields}")
        session.send("dlg-press onOk")
        session.send("wait never 1500")
        st = ask(session, "rec-state", "rec-state")
        check(st.get("recording"), f"the window's area records: {st}")
        shot = os.path.join(home, "frame.rgb")
        if shutil.which("import"):
            subprocess.run(["import", "-window", str(win["id"]), "-crop", "200x100+50+20", "-depth", "8",
                            "rgb:" + shot], timeout=30)
        session.send("rec-stop")
        session.until("rec-stopped")
        # The movie is complete once the program has ended.
        session.close()
        session = None
        path = os.path.join(home, "area.mp4")
        check(frame_size(path) == [200, 100], f"the area's movie is 200 x 100: {frame_size(path)}")
        if os.path.exists(shot):
            with open(shot, "rb") as f:
                ref = f.read()
            last = last_frame_rgb(path, 200, 100)
            diff = sum(abs(a - b) for a, b in zip(last, ref)) / max(1, len(ref))
            check(len(ref) == len(last) and diff < 12,
                  f"the area shows that part of the window (mean difference {diff:.1f})")
    finally:
        if session:
            session.close()
        card.terminate()
        card.wait(timeout=10)


def drag(points):
    """Button 1 down at the first point, moved through the others, up."""
    xdotool("mousemove", str(points[0][0]), str(points[0][1]))
    time.sleep(0.2)
    xdotool("mousedown", "1")
    for px, py in points[1:]:
        xdotool("mousemove", str(px), str(py))
        time.sleep(0.1)
    xdotool("mouseup", "1")
    time.sleep(0.5)


def last_frame_rgb(path, width, height):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, timeout=120).stdout
    size = width * height * 3
    return raw[len(raw) - size:] if len(raw) >= size else b""


def main():
    harness = sys.argv[1]
    testcard = sys.argv[2] if len(sys.argv) > 2 else None
    if not os.environ.get("DISPLAY"):
        skip("needs xsession.sh --wm")
    for tool in ("xdotool", "xwininfo", "ffprobe"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    home = tempfile.mkdtemp(prefix="area_x.")
    try:
        # The picker's click first, while no overlay has been opened on this
        # X server yet: the first overlay must take the drag by itself.
        if testcard:
            window_area_from_click(harness, tempfile.mkdtemp(dir=home), testcard)
        draw_and_confirm(harness, home)
        saved_area_framed(harness, home)
        if testcard:
            window_area(harness, tempfile.mkdtemp(dir=home), testcard)
        if shutil.which("xcompmgr"):
            comp = subprocess.Popen(["xcompmgr"])
            card = None
            try:
                time.sleep(1)
                if testcard:
                    card = subprocess.Popen([testcard, "--size", f"{CARD[2]}x{CARD[3]}", "--pos", str(CARD[0]),
                                             str(CARD[1]), "--rate", "10", "--managed"], stdout=subprocess.PIPE,
                                            text=True)
                    check(card.stdout.readline().startswith("ready"), "the testcard under the overlay starts")
                    time.sleep(0.5)
                draw_and_confirm(harness, tempfile.mkdtemp(dir=home), through_tint=card is not None)
            finally:
                for p in (card, comp):
                    if p:
                        p.terminate()
                        p.wait(timeout=10)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
