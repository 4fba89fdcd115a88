#!/usr/bin/env python3
"""Client of the delivery server's live sound paths on loopback.

  webaudio.py PORT PATH [D]   fetches one reply ("/wavdata.wav", ...), with
                              "?D=D" when given, and prints what it holds:
                              block number, flags, peaks, format, frames,
                              the strongest frequency and the wait in ms

The ZE-ADPCM decoding and the reply reading are the player's reference
decoder's (player/tests/tools/zeadpcm.py).
"""
import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "player", "tests", "tools"))
import zeadpcm  # noqa: E402


def fetch(port, path, d=None, timeout=10):
    """(status, content type, body bytes, elapsed seconds)."""
    url = "http://127.0.0.1:%d%s" % (port, path)
    if d is not None:
        url += "?D=%s" % d
    start = time.monotonic()
    with urllib.request.urlopen(url, timeout=timeout) as reply:
        body = reply.read()
        return reply.status, reply.headers.get("Content-Type", ""), body, time.monotonic() - start


def samples(body):
    """The interleaved 16-bit samples of a reply with a block ([] without)."""
    if len(body) < 6 or body[1] & 0x20:
        return []
    channels = 1 if body[1] & 0x40 else 2
    data = body[6:]
    if body[1] & 0x80:
        return zeadpcm.decode(data, channels)
    return [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data) - 1, 2)]


def describe(body):
    return zeadpcm.read_reply(body)


if __name__ == "__main__":
    status, kind, body, elapsed = fetch(int(sys.argv[1]), sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    info = describe(body)
    info.update({"status": status, "type": kind, "wait_ms": round(elapsed * 1000)})
    print(json.dumps(info))
