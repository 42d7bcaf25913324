#!/usr/bin/env python3
"""Draws the 128 x 128 notification icon as an 8-bit RGBA PNG.

The result is committed as harness-notification-icon.png and compiled into the
program, which writes it into the local data folder for the notification
service to show. Run this script again only to change the picture:
    python3 make_notification_icon.py harness-notification-icon.png
The mark is the window icon's violet rounded square with a white "V", drawn at
four times its size with 4 x 4 supersampling; only the standard library is used.
"""
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4
RADIUS = 28.0
MARGIN = 4.0
TOP = (0x8A, 0x5C, 0xF6)
BOTTOM = (0x5B, 0x2E, 0xC9)
STROKE = 12.8
V_LEFT, V_RIGHT, V_TOP, V_BOTTOM = (36.0, 92.0, 38.0, 92.0)


def inside_rounded_square(x, y):
    lo, hi = MARGIN, SIZE - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + RADIUS), hi - RADIUS)
    cy = min(max(y, lo + RADIUS), hi - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return ((px - ax - t * dx) ** 2 + (py - ay - t * dy) ** 2) ** 0.5


def on_v(x, y):
    mid = (V_LEFT + V_RIGHT) / 2
    return min(distance_to_segment(x, y, V_LEFT, V_TOP, mid, V_BOTTOM),
               distance_to_segment(x, y, V_RIGHT, V_TOP, mid, V_BOTTOM)) <= STROKE / 2


def pixel(col, row):
    square = mark = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = col + (sx + 0.5) / SAMPLES
            y = row + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                square += 1
                mark += on_v(x, y)
    if square == 0:
        return bytes(4)
    t = row / (SIZE - 1)
    base = [a + (b - a) * t for a, b in zip(TOP, BOTTOM)]
    w = mark / square
    rgb = [round(c * (1 - w) + 255 * w) for c in base]
    return bytes(rgb + [round(255 * square / (SAMPLES * SAMPLES))])


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    rows = b"".join(b"\x00" + b"".join(pixel(c, r) for c in range(SIZE)) for r in range(SIZE))
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows, 9))
           + chunk(b"IEND", b""))
    with open(sys.argv[1] if len(sys.argv) > 1 else "harness-notification-icon.png", "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
