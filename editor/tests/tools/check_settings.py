#!/usr/bin/env python3
"""The settings file and launch documents through zemcut-harness (offscreen).

A first save in an empty home writes exactly 698 bytes with the defaults at
their offsets; damaged fields load as their defaults while reserved bytes
and every other byte come back unchanged; a launch document goes to the
list reader or the movie reader after the settings were loaded, and both
report failure until they can read files.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import settings_block as sb  # noqa: E402

HARNESS = sys.argv[1]


def run(home, script, expect_rc=0):
    r = subprocess.run([HARNESS, "--home", home, "-c", script], capture_output=True, text=True, timeout=60)
    if r.returncode != expect_rc:
        raise SystemExit(f"{script!r}: exit {r.returncode}\n{r.stdout}\n{r.stderr}")
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")], r.stderr


def check(cond, what):
    if not cond:
        raise SystemExit("FAIL: " + what)


def main():
    root = tempfile.mkdtemp(prefix="zemcut-settings-")
    try:
        home = os.path.join(root, "empty")
        os.mkdir(home)
        run(home, "load-config; save-config; quit")
        path = os.path.join(home, ".ZEMCut_Config.dat")
        block = sb.read(path)
        check(len(block) == sb.SIZE, f"size {len(block)}")
        want = {
            "m_Version": 1, "m_NoiseStrength": 75, "m_NoiseEdge": 75, "m_ZemCompress": 6, "m_ZemQuality": 90,
            "m_ZemKeyInterval": 30, "m_ZemFreq": 44100, "m_ZemFps": 15.0, "m_ZemSplitNum": 2, "m_Mp4Quality": 90,
            "m_Mp4Bitrate": 2000, "m_Mp4Freq": 48000, "m_Mp4AudioBitrate": 192000, "m_Mp4Fps": 15.0,
            "m_CustomColor": 0x00FFFFFF, "m_Magic": 0x12345678,
        }
        for name, value in want.items():
            check(sb.field(block, name) == value, f"{name} = {sb.field(block, name)}, want {value}")
        check(os.listdir(home) == [".ZEMCut_Config.dat"], f"stray files {os.listdir(home)}")

        # Damaged fields: defaults for them, every other byte as it was.
        reserved = bytes(range(1, 242))
        good = block[:0x1C5] + reserved + block[0x2B6:]
        good = sb.put(good, "m_Version", 9)
        for name, bad in (("m_LoadLimit", 12), ("m_ZemSplitNum", 40), ("m_WindowX", -50000)):
            damaged = sb.put(good, name, bad)
            with open(path, "wb") as f:
                f.write(damaged)
            events, err = run(home, "load-config; expect m_Version 9; save-config")
            check(any(e.get("ev") == "load-config" and e["rc"] == 0 for e in events), "damaged file did not load")
            check(name.rstrip("XYC") in err or name in err, f"no stderr line for {name}: {err!r}")
            saved = sb.read(path)
            check(saved[0x1C5:0x2B6] == reserved, "reserved bytes changed")
            if name == "m_WindowX":
                # The whole frame takes the default frame of the display.
                check(sb.field(saved, "m_WindowX") >= 0, "frame not repaired")
                saved = saved[:0x50] + good[0x50:0x60] + saved[0x60:]
            check(saved == good, f"{name}: bytes other than the repaired field changed")

        # Launch documents: the list reader for ".mvl" in any case, else the movie reader.
        for name, call in (("movie.mvl", "listOpen"), ("MOVIE.MVL", "listOpen"), ("a.Mvl", "listOpen"),
                           ("a.mvl2", "fileOpen"), ("amvl", "fileOpen"), ("mv", "fileOpen")):
            h = os.path.join(root, "doc-" + name)
            os.mkdir(h)
            events, err = run(h, f"launch {name}; quit")
            opens = [e for e in events if e.get("ev") == "open"]
            check(len(opens) == 1 and opens[0]["call"] == call, f"{name}: {opens}")
            check(opens[0]["settingsLoaded"] and not opens[0]["ok"], f"{name}: {opens}")
            check(name in err, f"{name}: the failure names no file: {err!r}")

        # Usage errors and failed expectations.
        run(home, "bogus", expect_rc=2)
        run(home, "load-config; expect m_Magic 1", expect_rc=1)
    finally:
        shutil.rmtree(root)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
