#!/usr/bin/env python3
"""The area presets file as the program reads it, against files written
here with Python's struct module (little-endian count, then 144-byte
records: 128 name bytes and four i32): a count beyond the records, counts
a reader refuses, a file too short for a count, and an unterminated name.

usage: check_areas.py SCRENVO-HARNESS
"""
import os
import shutil
import struct
import sys
import tempfile

from harness_run import check, finish, run_harness


def record(name, x, y, w, h):
    raw = name.encode() if isinstance(name, str) else name
    return raw[:128].ljust(128, b"\0") + struct.pack("<4i", x, y, w, h)


def item(name, x, y, w, h):
    return {"name": name, "x": x, "y": y, "w": w, "h": h}


CASES = [
    ("count 3, two records", struct.pack("<i", 3) + record("左上", 100, 50, 320, 150) + record("b", -5, 6, 7, 8),
     [item("左上", 100, 50, 320, 150), item("b", -5, 6, 7, 8), item("", 0, 0, 0, 0)]),
    ("count 1025", struct.pack("<i", 1025) + record("a", 1, 2, 3, 4), []),
    ("count -1", struct.pack("<i", -1) + record("a", 1, 2, 3, 4), []),
    ("three bytes", b"\x01\x00\x00", []),
    ("unterminated name", struct.pack("<i", 1) + b"n" * 128 + struct.pack("<4i", 1, 2, 3, 4),
     [item("n" * 127, 1, 2, 3, 4)]),
]


def main():
    harness = sys.argv[1]
    root = tempfile.mkdtemp(prefix="screnvo-areas-")
    try:
        for what, data, want in CASES:
            home = tempfile.mkdtemp(dir=root)
            with open(os.path.join(home, ".Screnvo_Area.dat"), "wb") as f:
                f.write(data)
            status, events, err = run_harness(harness, home, "areas")
            got = next((e for e in events if e["ev"] == "areas"), {})
            check(status == 0 and got.get("items") == want and got.get("count") == len(want),
                  f"{what}: {got} ({err[-500:]})")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
