#!/usr/bin/env python3
"""ZEMCut's control bar driven through the harness with pointer events
(offscreen): a knob drag posts 4, 4 again at the first poll and 5 at the
release; the volume track's middle gives 0.5; a click on play released over
the next button runs 9; with the time-only seek preview the window opens
after a rest on the track, 40 points above the window's lower edge, centred
on the pointer, and closes when the pointer leaves the track.
"""
import json
import subprocess
import sys
import tempfile

HARNESS = sys.argv[1]


def run(home, script):
    r = subprocess.run([HARNESS, "--home", home, "-c", script], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        sys.exit(f"harness exit {r.returncode}: {r.stderr}")
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]


def main():
    with tempfile.TemporaryDirectory() as home:
        first = run(home, "launch; set m_SeekPreview 1; geometry; quit")
        bar_w = next(e for e in first if e.get("ev") == "geometry")["bar"][2]
        knob = 70 + (bar_w - 80) * 0.5 + 3
        volume_mid = bar_w - 10 - 25
        # The empty list's commands may set the length back to 0 after a
        # sync: it is set again before the rest on the track.
        events = run(home, f"launch; bar len 100; bar pos 50; geometry; "
                           f"bar press {knob} 26; bar move {knob + 100} 26; wait 150; bar release {knob + 100} 26; "
                           f"sync; bar press {volume_mid} 50; bar release {volume_mid} 50; sync; "
                           f"bar press 30 40; bar release 100 50; sync; "
                           f"wait 200; bar len 100; bar move 300 26; wait 900; bar state; "
                           f"bar move 30 40; wait 400; bar state; quit")
    cmds = [e["cmd"] for e in events if e.get("ev") == "cmd"]
    bars = [e for e in events if e.get("ev") == "bar" and "mode" in e]
    problems = []
    if cmds[:3] != [4, 4, 5]:
        problems.append(f"seek drag posted {cmds[:3]}")
    if cmds[3:] != [6, 6, 9]:
        problems.append(f"volume and buttons posted {cmds[3:]}")
    press = [b for b in bars if b["what"] == "press"]
    if press[0]["mode"] != 1:
        problems.append("the knob press did not start a seek drag")
    if abs(press[1]["volume"] - 0.5) > 1e-9:
        problems.append(f"volume at the track's middle {press[1]['volume']}")
    states = [b for b in bars if b["what"] == "state"]
    x, y, w, h = next(e for e in events if e.get("ev") == "geometry")["frame"]
    preview = states[0]["preview"]
    if preview is None:
        problems.append("no seek preview after a rest on the track")
    elif preview != [x + 300 - 80, y + h - 40 - 90, 160, 90]:
        problems.append(f"preview at {preview}, window {[x, y, w, h]}")
    if states[1]["preview"] is not None:
        problems.append("the preview stayed after the pointer left the track")
    if problems:
        sys.exit("; ".join(problems))
    print("control bar input: ok")


main()
