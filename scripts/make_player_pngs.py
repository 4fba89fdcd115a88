#!/usr/bin/env python3
"""Draws ZEMPlayer's control-bar button images and the sound picture into
player/resources/PNG/ (our own line art; run again after changing a shape).

Only the standard library: shapes are tested per sample (4 x 4 samples per
pixel for smooth edges) and the PNG is written with zlib.
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # samples per pixel and direction


def write_png(path, w, h, rgba):
    raw = b"".join(b"\x00" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(w, h, layers, ss=SS):
    """layers: list of (inside(x, y) -> bool, (r, g, b, a)), painted in order."""
    out = bytearray(w * h * 4)
    n = ss * ss
    for py in range(h):
        for px in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    x = px + (sx + 0.5) / ss
                    y = py + (sy + 0.5) / ss
                    col = (0, 0, 0, 0)
                    for inside, c in layers:
                        if inside(x, y):
                            col = c
                    a = col[3] / 255.0
                    acc[0] += col[0] * a
                    acc[1] += col[1] * a
                    acc[2] += col[2] * a
                    acc[3] += a
            i = (py * w + px) * 4
            if acc[3] > 0:
                out[i:i + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                                      round(255 * acc[3] / n)])
    return out


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1, a0=-math.pi, a1=math.pi):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.atan2(y - cy, x - cx)
        return r0 <= d <= r1 and a0 <= a <= a1
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(points):
    def inside(x, y):
        c = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                c = not c
            j = i
        return c
    return inside


def thick_line(x0, y0, x1, y1, t):
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy

    def inside(x, y):
        u = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
        return math.hypot(x - (x0 + u * dx), y - (y0 + u * dy)) <= t / 2
    return inside


# Button faces by state: ring colour, face colour, symbol colour, offset.
STATES = {
    "disable": ((96, 96, 96, 255), (72, 72, 72, 255), (120, 120, 120, 255), 0.0),
    "normal": ((200, 200, 200, 255), (56, 56, 56, 255), (230, 230, 230, 255), 0.0),
    "highlight": ((255, 255, 255, 255), (80, 80, 80, 255), (120, 255, 120, 255), 0.0),
    "push": ((160, 160, 160, 255), (32, 32, 32, 255), (90, 200, 90, 255), 1.0),
}


def button(symbol, state):
    ring_c, face_c, sym_c, o = STATES[state]
    c = 24 + o
    layers = [(circle(c, c, 20), ring_c), (circle(c, c, 18), face_c)]
    if symbol == "play":
        layers.append((polygon([(c - 6, c - 10), (c - 6, c + 10), (c + 11, c)]), sym_c))
    else:
        layers.append((rect(c - 8, c - 8, c + 8, c + 8), sym_c))
    return render(48, 48, layers)


def speaker(muted, highlight):
    body = (255, 255, 255, 255) if highlight else (200, 200, 200, 255)
    layers = [(rect(2, 5.5, 5, 10.5), body), (polygon([(4.5, 5.5), (9, 1.5), (9, 14.5), (4.5, 10.5)]), body)]
    if muted:
        red = (240, 64, 64, 255) if highlight else (200, 48, 48, 255)
        layers += [(thick_line(10.5, 5, 15, 11, 1.4), red), (thick_line(10.5, 11, 15, 5, 1.4), red)]
    else:
        layers += [(ring(9.5, 8, 2.6, 3.8, -0.9, 0.9), body), (ring(9.5, 8, 5.0, 6.2, -0.9, 0.9), body)]
    return render(16, 16, layers)


def sound_picture():
    # Rounded card with a speaker and sound waves; transparent around it so
    # the quarter-size icon blends into the sound-only picture.
    card = (240, 240, 250, 235)
    ink = (24, 40, 120, 255)
    accent = (64, 160, 255, 255)

    def rounded(x0, y0, x1, y1, r):
        def inside(x, y):
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return x0 <= x <= x1 and y0 <= y <= y1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        return inside

    layers = [
        (rounded(20, 20, 620, 340, 48), card),
        (rect(150, 140, 210, 220), ink),
        (polygon([(200, 140), (300, 70), (300, 290), (200, 220)]), ink),
        (ring(300, 180, 50, 70, -0.8, 0.8), accent),
        (ring(300, 180, 100, 120, -0.8, 0.8), accent),
        (ring(300, 180, 150, 170, -0.8, 0.8), accent),
    ]
    return render(640, 360, layers, 2)


def folder(body, tab):
    # The library's folder icons: a tabbed folder, 4:3 like a thumbnail, in
    # yellow (folder), green (server online) or grey (server offline).
    edge = (60, 60, 60, 255)
    layers = [
        (rect(4, 0, 44, 12), tab),
        (rect(0, 8, 128, 96), edge),
        (rect(1, 9, 127, 95), body),
    ]
    return render(128, 96, layers, 1)


def control_strip():
    """The overlay buttons over the picture: six 256 x 256 icons in a row
    (start, back, play, pause, forward, end). Hard edges: the view tells a
    symbol pixel by its blue byte of 0xFF, so no blended edge may fake one."""
    back = (0x30, 0x30, 0x30, 0xC0)
    ink = (0xFF, 0xFF, 0xFF, 0xFF)

    def tri(x0, x1, cy, h):
        return polygon([(x0, cy - h), (x1, cy), (x0, cy + h)])

    shapes = [
        [rect(70, 78, 92, 178), tri(186, 92, 128, 50)],
        [tri(128, 60, 128, 50), tri(196, 128, 128, 50)],
        [tri(92, 188, 128, 60)],
        [rect(84, 74, 116, 182), rect(140, 74, 172, 182)],
        [tri(60, 128, 128, 50), tri(128, 196, 128, 50)],
        [tri(70, 164, 128, 50), rect(164, 78, 186, 178)],
    ]
    out = bytearray(1536 * 256 * 4)
    for k, symbols in enumerate(shapes):
        layers = [(circle(128, 128, 120), back)] + [(s, ink) for s in symbols]
        icon = render(256, 256, layers, 1)
        for y in range(256):
            row = (y * 1536 + k * 256) * 4
            out[row:row + 256 * 4] = icon[y * 256 * 4:(y + 1) * 256 * 4]
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "player", "resources", "PNG")
    os.makedirs(out, exist_ok=True)
    for symbol in ("play", "stop"):
        for state in STATES:
            write_png(os.path.join(out, "%s_%s.png" % (symbol, state)), 48, 48, button(symbol, state))
    for highlight in (False, True):
        for muted in (False, True):
            name = "speaker_%s%d.png" % ("highlight" if highlight else "normal", 2 if muted else 1)
            write_png(os.path.join(out, name), 16, 16, speaker(muted, highlight))
    write_png(os.path.join(out, "audio.png"), 640, 360, sound_picture())
    for name, body, tab in (("folder.png", (236, 196, 84, 255), (214, 170, 60, 255)),
                            ("folder1.png", (96, 200, 120, 255), (64, 170, 90, 255)),
                            ("folder2.png", (150, 150, 150, 255), (120, 120, 120, 255))):
        write_png(os.path.join(out, name), 128, 96, folder(body, tab))
    write_png(os.path.join(out, "control.png"), 1536, 256, control_strip())


if __name__ == "__main__":
    main()
