#!/usr/bin/env python3
"""Movie lists through zemcut-harness and the real window (offscreen).

A list saved through the save-options dialog and the save panel (boxes all
clear at opening, relative paths) loads back into the same edit list; a
file that is not a list shows the message and leaves the edit as it was; a
list dropped on the preview loads on the command thread while the main
thread saves another, and its settings reach the settings record.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_dialogs import check, of  # noqa: E402  (the same harness runner)
from check_dialogs import run as run_harness  # noqa: E402

HEADER = "- ZE-ムービーカッター Movie List Ver1.0{} -\n"


def run(home, script):
    return run_harness(home, script, timeout=120)


def items(event):
    return [(i["kind"], i["path"], round(i["end"] - i["start"], 3)) for i in event["items"]]


def clip(path, seconds):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc=s=32x24:r=25:d={seconds}",
                    "-c:v", "mpeg4", path], check=True)


def main():
    if not shutil.which("ffmpeg"):
        print("ffmpeg missing")
        return 77
    home = tempfile.mkdtemp(prefix="zemcut-movielist-")
    try:
        a = os.path.join(home, "a.mp4")
        b = os.path.join(home, "sub", "b.mp4")
        clip(a, 2)
        clip(b, 3)
        saved = os.path.join(home, "saved.mvl")
        ev = run(home, f"launch; open {a}; add {b}; timeline; save-options zoom,option,relative; panel {saved}; "
                 f"dialog DlgThread_FileListOut; list-open {saved}; timeline; quit")
        opts = of(ev, "save-options")
        check(len(opts) == 1 and opts[0]["startedClear"] and opts[0]["boxes"] == ["Zoom", "Option", "Relative"],
              "the dialog opens cleared and takes the boxes", ev)
        with open(saved, encoding="utf-8") as f:
            text = f.read()
        check(text.startswith(HEADER.format(1) + "RelativePath\na.mp4\nsub/b.mp4\n*Zoom\n0\n*Aspect\n"),
              "the saved list: header, mode, relative items, sections:\n" + text, ev)
        before, after = of(ev, "timeline")
        check(before["count"] == 2 and items(after) == items(before) and after["pos"] == 0.0,
              "the list loads back into the same edit list at 0 s", ev)
        check(of(ev, "list-open")[0]["ok"], "the list opened", ev)

        bad = os.path.join(home, "bad.mvl")
        with open(bad, "w", encoding="utf-8") as f:
            f.write("not a list\n" + b + "\n")
        ev = run(home, f"launch; open {a}; list-open {bad}; wait 1500; timeline; quit")
        check(not of(ev, "list-open")[0]["ok"], "a file that is not a list fails", ev)
        check(any(d["text"] == "読み込みに失敗しました" for d in of(ev, "dialog")), "the reading message", ev)
        check([i[1] for i in items(of(ev, "timeline")[0])] == [a], "the edit list stays as it was", ev)

        other = os.path.join(home, "other.mvl")
        ev = run(home, f"launch; open {b}; drop-and-save {saved} {other}; sync; wait 300; timeline; quit")
        check(of(ev, "list-save")[0]["ok"], "the main thread saved while the drop loaded", ev)
        with open(other, encoding="utf-8") as f:
            text = f.read()
        check(text in (HEADER.format(0) + b + "\n", HEADER.format(0) + a + "\n" + b + "\n"),
              "the save holds one whole state of the edit:\n" + text, ev)
        check([i[1] for i in items(of(ev, "timeline")[-1])] == [a, b], "the dropped list is loaded", ev)

        # The settings sections of a dropped list (read on the command
        # thread) reach the settings record, which the main thread writes.
        opts = os.path.join(home, "opts.mvl")
        with open(opts, "w", encoding="utf-8") as f:
            f.write(HEADER.format(0) + a + "\n*Aspect\n>1:2.350000:1.000000:\n"
                    "*Video\n>1:-10:1:-30:1:-50:1:-70:1:-90:\n")
        # The record takes them when the block the command thread posts has
        # run, which on a loaded machine may come well after the queue is
        # empty.
        ev = run(home, f"launch; drop {opts}; sync; await m_Color -90; timeline; dump-config; quit")
        check([i[1] for i in items(of(ev, "timeline")[-1])] == [a], "the dropped list is loaded", ev)
        config = of(ev, "config")[-1]
        got = [config[k] for k in ("m_AspectUse", "m_AspectH", "m_AspectV", "m_BrightUse", "m_Bright", "m_Color")]
        check(got == [1, 2.35, 1.0, 1, -10, -90], f"the dropped list's settings are in the record: {got}", ev)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
