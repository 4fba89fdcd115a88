#!/usr/bin/env python3
"""ZE-ADPCM reference decoder, written from the codec's description rather
than from the player's code, and a reader of "/wavdata.wav" replies.

  zeadpcm.py REPLY_FILE   prints the reply's block number, flags, peaks,
                          frames and the strongest frequency of its sound
"""
import json
import math
import struct
import sys

RATES = [48000, 44100, 32000, 22050, 11025, 8000]


def _i16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def _apply(state, ch, code):
    m = code & 7
    s = state["step"][ch]
    d = (2 * m + 1) * s // 8 if s >= 0 else -((2 * m + 1) * -s // 8)
    v = state["value"][ch] - d if code & 8 else state["value"][ch] + d
    v = -32767 if v < -32766 else (32767 if v > 32767 else v)
    state["value"][ch] = v
    factor = {4: 77, 5: 102, 6: 128, 7: 153}.get(m, 57)
    n = s * factor
    n = n // 64 if n >= 0 else -(-n // 64)
    n = _i16(n)
    state["step"][ch] = 127 if n < 127 else (24576 if n > 24576 else n)
    return v


def decode(block, channels):
    """Interleaved 16-bit samples of one block (a list of ints)."""
    ch = 2 if channels == 2 else 1
    if len(block) < 4 * ch:
        return []
    state = {"step": [0, 0], "value": [0, 0]}
    for c in range(ch):
        state["step"][c], state["value"][c] = struct.unpack_from("<hh", block, 4 * c)
    out = []
    for b in block[4 * ch:]:
        out.append(_apply(state, 0, b & 15))
        out.append(_apply(state, ch - 1, b >> 4))
    return out


def strongest_hz(samples, rate, lo=50, hi=5000, step=10):
    """The frequency (in steps of `step` Hz) with the most energy."""
    best, best_power = 0, -1.0
    n = len(samples)
    for hz in range(lo, hi + 1, step):
        w = 2 * math.pi * hz / rate
        re = sum(x * math.cos(w * i) for i, x in enumerate(samples))
        im = sum(x * math.sin(w * i) for i, x in enumerate(samples))
        power = re * re + im * im
        if power > best_power:
            best, best_power = hz, power
    return best if n else 0


def read_reply(body):
    if len(body) < 6:
        return {"length": len(body), "flags": body[1] if len(body) > 1 else None}
    number, flags, left, right = struct.unpack_from("<BBHH", body, 0)
    channels = 1 if flags & 0x40 else 2
    rate = RATES[flags & 15] if (flags & 15) < len(RATES) else 0
    data = body[6:]
    if flags & 0x20:
        samples = []
    elif flags & 0x80:
        samples = decode(data, channels)
    else:
        samples = list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))
    first = samples[::channels]
    return {
        "length": len(body),
        "block": number,
        "flags": flags,
        "left_peak": left,
        "right_peak": right,
        "rate": rate,
        "channels": channels,
        "frames": len(first),
        "strongest_hz": strongest_hz(first[:2048], rate) if first else 0,
    }


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print(json.dumps(read_reply(f.read())))
