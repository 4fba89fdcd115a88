#!/usr/bin/env python3
"""Prints a folder-info cache file (.ZEMPlayerFolderInfo.dat) as JSON.

    zemcache.py FILE

Written apart from the C++ reader, so that tests check the files from the
outside: {"magic", "count", "records": [{"name", "tags": [...]}], "error"}.
Every tag is listed in file order with its tag number, its length field,
the bytes a reader steps over and its decoded value. Tag 3 is walked by its
content and tag 7 by 49 bytes, as every reader does; tag 6 and tags above
11 by their length field. A record that runs past the data ends the listing
with "error" set.
"""
import json
import struct
import sys


class Short(Exception):
    pass


def take(data, pos, n):
    if pos + n > len(data):
        raise Short()
    return data[pos:pos + n]


def read_tag(data, pos):
    tag = take(data, pos, 1)[0]
    (length,) = struct.unpack("<I", take(data, pos + 1, 4))
    body = pos + 5
    out = {"tag": tag, "length": length}
    if tag == 0:
        step = 5
    elif tag in (1, 2, 4, 5, 10):
        (out["value"],) = struct.unpack("<i", take(data, body, 4))
        step = 9
    elif tag == 9:
        (out["value"],) = struct.unpack("<Q", take(data, body, 8))
        step = 13
    elif tag == 3:
        on = take(data, body, 1)[0]
        (p,) = struct.unpack("<H", take(data, body + 1, 2))
        name = take(data, body + 3, p)
        gains = list(struct.unpack("<11i", take(data, body + 3 + p, 44)))
        out["value"] = {"on": on, "preset": name.decode("utf-8", "replace"), "gains": gains}
        step = 5 + 1 + 2 + p + 44
    elif tag == 7:
        out["value"] = list(struct.unpack("<11i", take(data, body, 44)))
        step = 49
    elif tag == 8:
        auto, stereo, mute, volume = struct.unpack("<4i", take(data, body, 16))
        out["value"] = {"auto_volume": auto, "virtual_stereo": stereo, "mute": mute, "volume": volume}
        step = 21
    elif tag == 11:
        packed = take(data, body, length)
        out["value"] = {"bytes": length, "header": list(struct.unpack("<8I", packed[:32])) if length >= 32 else None}
        step = 5 + length
    else:
        take(data, body, length)
        step = 5 + length
    out["step"] = step
    return out, pos + step


def read_file(data):
    result = {"magic": data[:4].decode("latin-1"), "count": None, "records": [], "error": None}
    if len(data) < 6 or data[:4] != b"zem0":
        result["error"] = "not a cache file"
        return result
    (result["count"],) = struct.unpack("<H", data[4:6])
    pos = 6
    while pos < len(data):
        try:
            (n,) = struct.unpack("<H", take(data, pos, 2))
            name = take(data, pos + 2, n)
            pos += 2 + n
            record = {"name": name.decode("utf-8", "replace"), "tags": []}
            while True:
                tag, pos = read_tag(data, pos)
                record["tags"].append(tag)
                if tag["tag"] == 0:
                    break
            result["records"].append(record)
        except Short:
            result["error"] = "record runs past the data at %d" % pos
            break
    return result


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "rb") as f:
        print(json.dumps(read_file(f.read())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
