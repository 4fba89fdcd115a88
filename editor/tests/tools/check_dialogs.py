#!/usr/bin/env python3
"""The editor's dialog threads through zemcut-harness (offscreen).

Each dialog the harness can open is opened from its thread and answered:
an output thread stays off until an export exists, then its choice starts
that export with the saved path (a cancelled panel starts nothing); the stop
question and the about box open and end; a thread whose dialog does not
exist yet does not start. Every run ends with no window left waiting.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HARNESS = sys.argv[1]


def run(home, script, timeout=90):
    r = subprocess.run([HARNESS, "--home", home, "-c", script], capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise SystemExit(f"{script!r}: exit {r.returncode}\n{r.stdout}\n{r.stderr}")
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]


def check(cond, what, events):
    if not cond:
        raise SystemExit("FAIL: " + what + "\n" + "\n".join(json.dumps(e, ensure_ascii=False) for e in events))


def of(events, kind):
    return [e for e in events if e["ev"] == kind]


def main():
    home = tempfile.mkdtemp(prefix="zemcut-dialogs-")
    try:
        out = os.path.join(home, "out")
        # The reversed movie has no export of its own yet: its thread cannot start.
        ev = run(home, "launch; dialog onOutReverse; fake-exports; "
                 f"answer DlgSelectEx 1; panel {out}.zem; dialog onOutVideo; "
                 "answer DlgSelect 1; panel cancel; dialog onOutPicture; "
                 f"answer DlgSelectEx 1; panel {out}.zem; dialog onOutReverse; "
                 "answer DlgMessage 0; dialog onOpStopReq; "
                 "dialog onAppAbout; dialog onOptionTrimming; quit")
        threads = of(ev, "dialog-thread")
        check([t["started"] for t in threads] == [False, True, True, True, True, True, True],
              "threads start only with their dialogs and exports", ev)
        check(all(t["ended"] for t in threads), "every thread ends", ev)
        exports = of(ev, "export")
        check([(e["hook"], e["type"], e["path"]) for e in exports] ==
              [("exeMovieEncode", 128, out + ".zem"), ("exeOutReverse", 0, out + ".zem")],
              "the video track starts the movie export with 128; the cancelled panel starts nothing", ev)
        check(os.path.getsize(out + ".zem") == 0, "the reversed movie's file is made empty first", ev)
        dialogs = {d["class"]: d for d in of(ev, "dialog")}
        check(dialogs["DlgSelect"]["title"] == "切り出し - 静止画 [ファイル]" and
              dialogs["DlgSelect"]["text"] == "出力形式を選択して下さい", "the still choice's texts", ev)
        check(dialogs["DlgMessage"]["text"] == "実行中の処理を中止しますか？", "the stop question", ev)
        check("DlgVersion" in dialogs, "the about box opens", ev)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
