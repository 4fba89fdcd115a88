#!/usr/bin/env python3
"""The settings dialogs through zemcut-harness (offscreen).

Each of the eight dialogs opens from its thread, its controls are set as a
user would set them, and it ends with OK or Cancel: OK leaves the values in
the settings block, Cancel of the noise and equalizer dialogs puts back the
values found at opening, and a zero vertical aspect term is not stored.
"""
import json
import shutil
import subprocess
import sys
import tempfile

HARNESS = sys.argv[1]

SCRIPT = "; ".join([
    "launch",
    "set m_AspectUse 0", "set m_AspectH 16", "set m_AspectV 9",
    "fill DlgAspect 1 m_CheckAspect=1 m_TextH=21 m_TextV=0", "dialog onOptionAspect",
    "expect m_AspectUse 1", "expect m_AspectH 21", "expect m_AspectV 9",
    "set m_AudioDelaySec 1",
    "fill DlgAudioDelay 1 m_CheckUse=1 m_TextOffset=-0.5 m_CheckCut=1", "dialog onOptionAudioDelay",
    "expect m_AudioDelayUse 1", "expect m_AudioDelaySec -0.5", "expect m_AudioDelayCut 1",
    "set m_NoiseUse 0", "set m_NoiseArea 0",
    "fill DlgNoizeF 1 m_CheckUse=1 m_PopupArea=2", "dialog onOptionNoizeF",
    "expect m_NoiseUse 1", "expect m_NoiseArea 2",
    "fill DlgNoizeF 0 m_CheckUse=0 m_PopupArea=1", "dialog onOptionNoizeF",
    "expect m_NoiseUse 1", "expect m_NoiseArea 2",
    "set m_BrightUse 0", "set m_ContrastUse 1",
    "fill DlgFilter 1 m_CheckBright=1 m_CheckContrast=0", "dialog onOptionVideo",
    "expect m_BrightUse 1", "expect m_ContrastUse 0",
    "set m_EqualizerUse 1",
    "fill DlgEqualizer 0 m_CheckUse=0", "dialog onOptionEqualizer", "expect m_EqualizerUse 1",
    "fill DlgEqualizer 1 m_CheckUse=0", "dialog onOptionEqualizer", "expect m_EqualizerUse 0",
    "set m_ForceRotation 0",
    "fill DlgNew 1 m_PopupRotation=3", "dialog onFileNew", "expect m_ForceRotation 3",
    "fill DlgTrimming 0 m_CheckTrimming=1", "dialog onOptionTrimming",
    "fill DlgTransitionAdd 0 outletType=2 outletCommon=2.5", "dialog onFileTransition",
    "quit",
])


def check(cond, what, events):
    if not cond:
        raise SystemExit("FAIL: " + what + "\n" + "\n".join(json.dumps(e, ensure_ascii=False) for e in events))


def main():
    home = tempfile.mkdtemp(prefix="zemcut-settings-dialogs-")
    try:
        r = subprocess.run([HARNESS, "--home", home, "-c", SCRIPT], capture_output=True, text=True, timeout=100)
        events = [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]
        check(r.returncode == 0, f"exit {r.returncode}: {r.stderr}", events)
        threads = [e for e in events if e["ev"] == "dialog-thread"]
        check(len(threads) == 10 and all(t["started"] and t["ended"] for t in threads),
              "every settings dialog thread starts and ends", events)
        fills = [e for e in events if e["ev"] == "fill"]
        check([f["class"] for f in fills] ==
              ["DlgAspect", "DlgAudioDelay", "DlgNoizeF", "DlgNoizeF", "DlgFilter", "DlgEqualizer", "DlgEqualizer",
               "DlgNew", "DlgTrimming", "DlgTransitionAdd"], "each dialog shows and is filled", events)
        check(all(not f["missing"] for f in fills), "every named control exists", events)
        check(all(e["ok"] for e in events if e["ev"] == "expect"), "the settings follow the dialogs", events)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("settings dialogs: ok")


if __name__ == "__main__":
    main()
