#!/usr/bin/env python3
"""Writes the small pictures of the bundled animation (BMP files).

The pictures are committed; run this again only to change them:
    python3 examples/make_pictures.py examples/pictures
"""
import math
import os
import struct
import sys


def write_bmp(path, width, height, pixel, alpha=False):
    """pixel(x, y) -> (r, g, b, a) with y = 0 the top row."""
    bpp = 32 if alpha else 24
    row_bytes = ((width * bpp + 31) // 32) * 4
    rows = []
    for y in range(height - 1, -1, -1):  # bottom row first
        row = bytearray()
        for x in range(width):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a)) if alpha else bytes((b, g, r))
        row += bytes(row_bytes - len(row))
        rows.append(bytes(row))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def sky(x, y):
    t = y / 47.0
    return (int(40 + 80 * t), int(90 + 100 * t), int(200 - 60 * t), 255)


def sun(x, y):
    d = math.hypot(x - 15.5, y - 15.5)
    a = 255 if d < 11 else max(0, int(255 * (15 - d) / 4)) if d < 15 else 0
    return (255, 200 if d < 8 else 150, 40, a)


def badge(x, y):
    on = (x // 4 + y // 4) % 2 == 0
    return (230, 230, 230, 255) if on else (30, 120, 60, 255)


def ring(x, y):
    d = math.hypot(x - 11.5, y - 11.5)
    return (200, 40, 160, 255) if 6 <= d <= 10 else (250, 250, 250, 255)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "pictures")
    os.makedirs(out, exist_ok=True)
    write_bmp(os.path.join(out, "sky.bmp"), 64, 48, sky)
    write_bmp(os.path.join(out, "sun.bmp"), 32, 32, sun, alpha=True)
    write_bmp(os.path.join(out, "badge.bmp"), 16, 16, badge)
    write_bmp(os.path.join(out, "ring.bmp"), 24, 24, ring)


if __name__ == "__main__":
    main()
