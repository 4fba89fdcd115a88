#!/usr/bin/env python3
"""The menu bar of the editor through zemcut-harness (offscreen).

The items' enabled states and check marks follow the edit list, a running
export and an open modeless dialog; items whose dialog or export is not
built stay off. The picture copied to the clipboard is opaque and stretched
to a forced 16:9; a clip whose file has gone copies nothing.
Skipped (77) without ffmpeg.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_dialogs import check, of, run  # noqa: E402  (the same harness runner)

# Red on the left half, blue on the right, 640 x 480.
RED_BLUE = "color=c=red:s=320x480:d=1[a];color=c=blue:s=320x480:d=1[b];[a][b]hstack"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, timeout=60)


def reddish(hexrgb):
    v = int(hexrgb, 16)
    return (v >> 16) & 0xFF > 160 and v & 0xFF < 96


def bluish(hexrgb):
    v = int(hexrgb, 16)
    return v & 0xFF > 160 and (v >> 16) & 0xFF < 96


def main():
    if not shutil.which("ffmpeg"):
        return 77
    home = tempfile.mkdtemp(prefix="zemcut-menus-")
    try:
        movie = os.path.join(home, "redblue.mp4")
        gone = os.path.join(home, "gone.mp4")
        tone = os.path.join(home, "tone.m4a")
        ffmpeg("-f", "lavfi", "-i", RED_BLUE, "-c:v", "libx264", "-pix_fmt", "yuv420p", movie)
        ffmpeg("-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", tone)

        ev = run(home, f"launch; menu-state; open {movie}; add {tone}; seek 0.2; menu-state; "
                 "operation 1; menu-state; operation 0; modeless 1; menu-state; modeless 0; "
                 "menu onOptionLoad60; menu onOptionSeekPreview2; menu-state; quit")
        empty, two, busy, modeless, radios = [s["items"] for s in of(ev, "menu-state")]
        check(empty["outletFileOpen"][0] and not empty["outletFileClose"][0] and not empty["outletOpPlay"][0],
              "an empty list opens but closes nothing", ev)
        check(not two["outletFileTransition"][0], "no transition before an item without video", ev)
        check(two["outletFileCloseThis"][0] and two["outletOutClip"][0], "close-this and the clip copy", ev)
        check(not two["outletOutCut"][0], "the lossless cut stays off while no export registers it", ev)
        check(two["outletOptionZEM"][0] and two["outletFileInfo"][0], "the dialogs that exist are on", ev)
        check(two["outletFileTelopPic"][0], "the composition dialog is on", ev)
        check(not any(busy[k][0] for k in ("outletFileOpen", "outletFileClose", "outletFileAdd")),
              "open, close and add are off during an export", ev)
        check(busy["outletOpStopReq"][0] and not two["outletOpStopReq"][0], "stop only during an operation", ev)
        check([k for k, v in modeless.items() if v[0]] == ["outletTerminate", "outletHelpOnline"],
              "only quit and help with a modeless dialog", ev)
        loads = [k for k, v in radios.items() if k.startswith("outletOptionLoad") and v[1]]
        seeks = [k for k, v in radios.items() if k.startswith("outletOptionSeekPreview") and v[1]]
        check(loads == ["outletOptionLoad60"] and seeks == ["outletOptionSeekPreview2"],
              "exactly one load item and one seek-preview item checked", ev)

        ev = run(home, f"launch; open {movie}; set m_AspectUse 1; set m_AspectH 16; set m_AspectV 9; "
                 "seek 0.2; menu onOutClip; clipboard; quit")
        clip = of(ev, "clipboard")[0]
        check(of(ev, "menu")[0]["ran"], "the clip copy runs", ev)
        check((clip["w"], clip["h"]) == (853, 480) and clip["opaque"], "853 x 480, opaque", ev)
        check(reddish(clip["left"]) and bluish(clip["right"]), "red left, blue right", ev)

        # The second clip's file goes after it was added: the copy leaves the clipboard alone.
        shutil.copy(movie, gone)
        ev = run(home, f"launch; open {movie}; add {gone}; unlink {gone}; seek 1.5; clipboard-mark; "
                 "menu onOutClip; clipboard; quit")
        check(of(ev, "menu")[0]["ran"], "the item still has video", ev)
        clip = of(ev, "clipboard")[0]
        check((clip["w"], clip["h"], clip["left"]) == (1, 1, "123456"), "the clipboard keeps its marker", ev)
        print("ok")
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
