#!/usr/bin/env python3
"""The output settings dialogs and the file information dialog through
zemcut-harness (offscreen), checked in the settings file it saves.

OK writes the fields with their limits (a text that is no number leaves its
field); the default button writes the defaults at once and Cancel does not
take them back; the MP4 hardware box is kept inverted. The file information
of the current item opens from its menu action; without an item nothing
opens.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import settings_block

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_dialogs import check, of, run  # noqa: E402  (the same harness runner)


def saved(home):
    return settings_block.read(os.path.join(home, ".ZEMCut_Config.dat"))


def main():
    home = tempfile.mkdtemp(prefix="zemcut-outdialogs-")
    try:
        # OK with limits.
        ev = run(home, "launch; set m_ZemFreq 11025; set m_ZemSplitNum 40; set m_ZemQuality 150; "
                 "set m_ZemKeyInterval 45; fill DlgSetupZEM m_TextKey abc; fill DlgSetupZEM m_PopupBits 2; "
                 "press DlgSetupZEM m_ButtonOk; dialog onOptionZEM; "
                 "set m_Mp4AudioBitrate 100000; set m_Mp4Quality 250; press DlgMP4Enc m_CheckHWEncode; "
                 "press DlgMP4Enc m_ButtonOk; dialog onOptionMP4; "
                 "set m_WavFreq 11025; press DlgWAVEnc m_ButtonOk; dialog onOptionWAV; "
                 "set m_M4aBitrate 96000; press DlgM4AEnc m_ButtonOk; dialog onOptionM4A; "
                 "expect m_ZemAdpcm 1; save-config; quit")
        check(all(a["done"] >= 1 and not a["missing"] for a in of(ev, "dialog-actions")), "every action ran", ev)
        check(len(of(ev, "dialog-actions")) == 4, "the four dialogs opened", ev)
        b = saved(home)
        got = {k: settings_block.field(b, k) for k in
               ("m_ZemFreq", "m_ZemSplitNum", "m_ZemQuality", "m_ZemKeyInterval", "m_Mp4AudioBitrate", "m_Mp4Quality",
                "m_Mp4SoftEncode", "m_WavFreq", "m_M4aBitrate")}
        check(got == {"m_ZemFreq": 11025, "m_ZemSplitNum": 16, "m_ZemQuality": 100, "m_ZemKeyInterval": 45,
                      "m_Mp4AudioBitrate": 96000, "m_Mp4Quality": 100, "m_Mp4SoftEncode": 1, "m_WavFreq": 11025,
                      "m_M4aBitrate": 96000}, f"OK stores with limits: {got}", ev)

        # Default, then Cancel (the harness closes an unanswered dialog).
        ev = run(home, "launch; load-config; set m_ZemCompress 1; set m_ZemFps 5; set m_Mp4Bitrate 7; "
                 "set m_WavFreq 8000; set m_M4aBitrate 128000; "
                 "press DlgSetupZEM m_ButtonDefault; dialog onOptionZEM; "
                 "press DlgMP4Enc m_ButtonDefault; dialog onOptionMP4; "
                 "press DlgWAVEnc m_ButtonDefault; dialog onOptionWAV; "
                 "press DlgM4AEnc m_ButtonDefault; dialog onOptionM4A; save-config; quit")
        dialogs = of(ev, "dialog")
        check([d["class"] for d in dialogs] == ["DlgSetupZEM", "DlgMP4Enc", "DlgWAVEnc", "DlgM4AEnc"] and
              not any(d["answered"] for d in dialogs), "each dialog cancelled", ev)
        b = saved(home)
        got = {k: settings_block.field(b, k) for k in
               ("m_ZemCompress", "m_ZemFps", "m_ZemSplitNum", "m_Mp4Bitrate", "m_Mp4SoftEncode", "m_WavFreq",
                "m_M4aBitrate")}
        check(got == {"m_ZemCompress": 6, "m_ZemFps": 15.0, "m_ZemSplitNum": 2, "m_Mp4Bitrate": 2000,
                      "m_Mp4SoftEncode": 0, "m_WavFreq": 44100, "m_M4aBitrate": 192000},
              f"the defaults stay after Cancel: {got}", ev)

        # File information: nothing without a current item; a clip's dialog.
        ev = run(home, "launch; dialog onFileInfo; quit")
        check(not of(ev, "dialog"), "no dialog without a current item", ev)
        clip = os.path.join(home, "clip.mp4")
        ffmpeg = shutil.which("ffmpeg")
        if ffmpeg and subprocess.run([ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1",
                                      "-pix_fmt", "yuv420p", clip]).returncode == 0:
            ev = run(home, f"launch; open {clip}; dialog onFileInfo; quit")
            check([d["class"] for d in of(ev, "dialog")] == ["DlgFileInfo"], "the clip's information opens", ev)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
