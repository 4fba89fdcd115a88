#!/usr/bin/env python3
"""screnvo-harness's recorder verbs over the synthetic source: an MP4 and a
ZEM recording (with sound) grow while they run, their monitor shows the
numbered pictures in order, an index rewrite ends while the ZEM recording
goes on, and the closed files can be read back (ffprobe, when installed);
the settings' only-preview switch reaches the recorder (no file); sizes the
recorder refuses, a folder that does not exist, and malformed verbs.

usage: check_rec.py SCRENVO-HARNESS
"""
import os
import shutil
import subprocess
import sys
import tempfile

from harness_run import check, finish, run_harness

HARNESS = sys.argv[1]


def first(events, name, after=0):
    for i, e in enumerate(events[after:], after):
        if e["ev"] == name:
            return i, e
    return len(events), None


def size_text(n):
    if n > 999999999:
        return "%.1fGB" % (n / 1e9)
    if n > 999999:
        return "%.1fMB" % (n / 1e6)
    return "%.1fkB" % (n / 1e3)


def probe(path):
    """(codec_type, width, height) of the first stream, or None without ffprobe."""
    if not shutil.which("ffprobe"):
        return None
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,width,height", "-of", "csv=p=0",
                        path], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        return ("unreadable", r.stderr.strip())
    for line in r.stdout.splitlines():
        parts = line.split(",")
        if parts[0] == "video":
            return ("video", int(parts[1]), int(parts[2]))
    return ("no video", r.stdout.strip())


def recording(home, name, open_args, read_back):
    """One recording: two states a second apart, a flush, the close."""
    path = os.path.join(home, name)
    script = (f"rec-open {path} {open_args}; sleep 1000; rec-state; rec-flush 10000; sleep 1000; rec-state; "
              "rec-close; rec-state")
    status, events, err = run_harness(HARNESS, home, script)
    check(status == 0, f"{name}: script runs ({status}: {err})")
    _, opened = first(events, "rec-open")
    check(opened is not None and opened["ok"], f"{name}: opened: {opened}")
    i, s1 = first(events, "rec-state")
    i, flush = first(events, "rec-flush", i)
    i, s2 = first(events, "rec-state", i)
    i, closed = first(events, "rec-closed", i)
    _, after = first(events, "rec-state", i)
    if None in (s1, flush, s2, closed, after):
        check(False, f"{name}: every event printed: {events}")
        return
    check(flush["ended"], f"{name}: the flush ends while recording")
    for s in (s1, s2):
        check(s["open"] and not s["writeFailed"], f"{name}: running: {s}")
        check(s["monitor"] > 0 and s["shown"] + 1 >= s["monitor"], f"{name}: the monitor shows the pictures: {s}")
        check(s["sizeText"] == size_text(s["size"]), f"{name}: size text of {s['size']}: {s['sizeText']}")
    check(s2["slots"] > s1["slots"] and s2["shown"] > s1["shown"], f"{name}: the recording goes on: {s1} {s2}")
    check(s2["size"] > 0, f"{name}: the file grows while recording: {s2}")
    check(not after["open"], f"{name}: closed: {after}")
    # An MP4 is written in fragments while it runs and rewritten as one
    # ordinary movie at the close, without the fragments' headers: it may end
    # a little smaller than it was a moment before. A ZEM file only grows.
    grown = closed["size"] >= s2["size"] if name.endswith(".zem") else closed["size"] >= s1["size"]
    check(grown and closed["size"] == os.path.getsize(path), f"{name}: the closed file: {closed} after {s2}")
    check(not closed["writeFailed"], f"{name}: written whole: {closed}")
    read_back(path)


def main():
    home = tempfile.mkdtemp(prefix="screnvo-rec-")

    def mp4_back(path):
        with open(path, "rb") as f:
            check(f.read(8)[4:] == b"ftyp", "MP4: the file starts with its type box")
        got = probe(path)
        check(got is None or got == ("video", 320, 240), f"MP4: read back: {got}")

    def zem_back(path):
        check(os.path.getsize(path) > 160 * 120, "ZEM: the file holds the pictures")

    recording(home, "a.mp4", "", mp4_back)
    recording(home, "b.zem", "160 120 30 2 sound", zem_back)

    # Only preview (stored in the settings): the monitor runs, no file.
    path = os.path.join(home, "preview.mp4")
    status, events, err = run_harness(
        HARNESS, home, f"load; set RecMode_OnlyPreview 1; rec-open {path} 64 48; sleep 700; rec-state; rec-close")
    _, s = first(events, "rec-state")
    _, closed = first(events, "rec-closed")
    check(status == 0 and s is not None and s["monitor"] > 0, f"only preview: the monitor runs: {s} {err}")
    check(closed is not None and closed["size"] == -1 and not os.path.exists(path),
          f"only preview: no file: {closed}")

    # What the recorder refuses, a folder that is not there, and bad verbs.
    missing = os.path.join(home, "none", "c.mp4")
    status, events, err = run_harness(
        HARNESS, home, f"rec-open {home}/d.mp4 0 240; rec-open {missing} 64 48; sleep 500; rec-state; rec-close")
    _, refused = first(events, "rec-open")
    check(status == 0 and refused is not None and not refused["ok"], f"a zero width is refused: {refused}")
    i, _ = first(events, "rec-open", 1 + events.index(refused) if refused else 0)
    _, s = first(events, "rec-state", i)
    _, closed = first(events, "rec-closed", i)
    check(s is not None and s["writeFailed"], f"a missing folder fails the write: {s}")
    check(closed is not None and closed["size"] == -1, f"a missing folder leaves no file: {closed}")
    for script in ("rec-close", "rec-open", f"rec-open {home}/e.zem 64 48 30 8", f"rec-open {home}/e.mp4 64",
                   f"rec-open {home}/f.mp4 64 48; rec-open {home}/g.mp4 64 48"):
        status, events, err = run_harness(HARNESS, home, script)
        check(status == 2 and any(e["ev"] == "error" for e in events), f"{script!r} is a usage error ({status})")
    check(not os.path.exists(os.path.join(home, "g.mp4")), "a second recording does not open")

    shutil.rmtree(home, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
