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
        run(home, "load-config; set m_SeekPreview 1; save-config; quit")
        events = run(home, "load-config; window normal; bar len 100; bar pos 50; geometry; "
                           "bar state; sync; "
                           "bar press 432 26; bar move 600 26; wait 150; bar release 600 26; sync; "
                           "bar press 765 50; bar release 765 50; sync; "
                           "bar press 30 40; bar release 100 50; sync; "
                           "bar move 300 26; wait 450; bar state; bar move 30 40; wait 250; bar state; quit")
    cmds = [e["cmd"] for e in events if e.get("ev") == "cmd"]
    bars = [e for e in events if e.get("ev") == "bar" and "mode" in e]
    problems = []
    if cmds[:3] != [4, 4, 5]:
        problems.append(f"seek drag posted {cmds[:3]}")
    press = [b for b in bars if b["what"] == "press"]
    if abs(press[1]["volume"] - 0.5) > 1e-9:
        problems.append(f"volume at the track's middle {press[1]['volume']}")
    if 9 not in cmds or 1 in cmds:
        problems.append(f"play pressed, released over next: {cmds}")
    states = [b for b in bars if b["what"] == "state"]
    geometry = next(e for e in events if e.get("ev") == "geometry")
    frame = geometry.get("frame") or geometry.get("window")
    preview = states[1]["preview"]
    if preview is None:
        problems.append("no seek preview after a rest on the track")
    elif frame and isinstance(frame, list):
        x, y, w, h = frame[:4]
        if preview[0] != x + 300 - 80 or preview[1] + 90 != y + h - 40:
            problems.append(f"preview at {preview}, window {frame}")
    if states[2]["preview"] is not None:
        problems.append("the preview stayed after the pointer left the track")
    if problems:
        sys.exit("; ".join(problems))
    print("control bar input: ok")


main()
