"""Reader of the remote control's difference pictures ("/remotecap.bin"):
the header words and the JPEG that follows."""
import struct

RECT_HEADER = 14
TILE_HEADER = 78


def parse(data):
    """A dict with mode ("rect" or "tile"), width, height, the box (x0, x1,
    y0, y1) or the cell size, mosaic shape and the 64 cell flags, and the
    JPEG bytes; None for a reply too short for its header."""
    if len(data) < RECT_HEADER:
        return None
    mode, width, height, w3, w4, w5, w6 = struct.unpack_from("<7H", data, 0)
    if mode == 1:
        return {"mode": "rect", "width": width, "height": height, "x0": w3, "x1": w4, "y0": w5, "y1": w6,
                "jpeg": data[RECT_HEADER:]}
    if len(data) < TILE_HEADER:
        return None
    return {"mode": "tile", "width": width, "height": height, "cell_width": w3, "cell_height": w4,
            "columns": w5, "rows": w6, "cells": list(data[RECT_HEADER:TILE_HEADER]), "jpeg": data[TILE_HEADER:]}


def mosaic_shape(n):
    """Columns and rows of the mosaic for n cells, searched independently
    of the server: exact products with the most columns, else the fewest
    spare places (most columns on a tie)."""
    if n <= 8:
        return n, 1
    for c in range(8, 0, -1):
        if n % c == 0 and n // c <= 8:
            return c, n // c
    best = None
    for c in range(8, 0, -1):
        r = -(-n // c)
        if r > 8:
            continue
        spare = c * r - n
        if best is None or spare < best[0]:
            best = (spare, c, r)
    return best[1], best[2]
