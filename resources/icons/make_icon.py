#!/usr/bin/env python3
"""Draws the 32 x 32 default window icon as raw RGBA (row by row from the top).

The result is committed as icon-32.rgba and compiled into the program; run this
script again only to change the picture:  python3 make_icon.py icon-32.rgba
The mark is a violet rounded square with a white "V", edges smoothed by 4 x 4
supersampling so the file is the same on every machine (no image library used).
"""
import sys

SIZE = 32
SAMPLES = 4
RADIUS = 7.0          # corner radius of the square, in pixels
MARGIN = 1.0          # transparent border around the square
TOP = (0x8A, 0x5C, 0xF6)      # gradient colours, top and bottom of the square
BOTTOM = (0x5B, 0x2E, 0xC9)
STROKE = 3.2          # width of the two strokes of the "V"
V_LEFT, V_RIGHT, V_TOP, V_BOTTOM = (9.0, 23.0, 9.5, 23.0)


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
    total = SAMPLES * SAMPLES
    if square == 0:
        return bytes(4)
    t = row / (SIZE - 1)
    base = [a + (b - a) * t for a, b in zip(TOP, BOTTOM)]
    w = mark / square
    rgb = [round(c * (1 - w) + 255 * w) for c in base]
    return bytes(rgb + [round(255 * square / total)])


def main():
    out = b"".join(pixel(c, r) for r in range(SIZE) for c in range(SIZE))
    assert len(out) == SIZE * SIZE * 4
    with open(sys.argv[1] if len(sys.argv) > 1 else "icon-32.rgba", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
