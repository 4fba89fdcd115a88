#!/usr/bin/env python3
"""Prints an equalizer preset file read with struct, independently of the
player's reader: the count, then one line per preset with its name and its
eleven stored integers (thousandths of a dB)."""
import struct
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
(count,) = struct.unpack_from("<i", data, 0)
print(count)
pos = 4
for _ in range(count):
    (length,) = struct.unpack_from("<B", data, pos)
    pos += 1
    name = data[pos:pos + length].decode("utf-8")
    pos += length
    gains = struct.unpack_from("<11i", data, pos)
    pos += 44
    print(name + "|" + ",".join(str(g) for g in gains))
if pos != len(data):
    print("trailing", len(data) - pos)
