#!/usr/bin/env python3
"""Writes samples/picture.map: a full-screen Thomson picture of our own making.

Diagonal stripes 8 pixels wide; the foreground takes the 8 saturated colours in horizontal
bands from the top, the background the 8 pastel colours in vertical bands from the left.
Usage: make_sample_map.py [OUTPUT]   (default: samples/picture.map beside this tree)
"""
import os
import sys

WIDTH, HEIGHT = 320, 200
COLUMNS = WIDTH // 8


def form_byte(column, row):
    bits = 0
    for k in range(8):
        if ((column * 8 + k + row) // 8) % 2 == 0:
            bits |= 0x80 >> k
    return bits


def colour_byte(column, row):
    foreground = row * 8 // HEIGHT          # 0-7, saturated: bit 6 set
    background = column * 8 // COLUMNS      # 0-7, pastel: bit 7 clear
    return 0x40 | foreground << 3 | background


def encode(plane):
    """Repeats of 3 or more as (count, byte); the rest as literal runs; then the end pair."""
    out, literal, i = bytearray(), bytearray(), 0

    def flush():
        for k in range(0, len(literal), 255):
            chunk = literal[k:k + 255]
            out.extend((0, len(chunk)))
            out.extend(chunk)
        literal.clear()

    while i < len(plane):
        run = 1
        while i + run < len(plane) and run < 255 and plane[i + run] == plane[i]:
            run += 1
        if run >= 3:
            flush()
            out.extend((run, plane[i]))
            i += run
        else:
            literal.append(plane[i])
            i += 1
    flush()
    out.extend((0, 0))
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "samples",
                                                              "picture.map")
    # Plane bytes run down each column of groups, then on to the next column.
    form = [form_byte(c, r) for c in range(COLUMNS) for r in range(HEIGHT)]
    colour = [colour_byte(c, r) for c in range(COLUMNS) for r in range(HEIGHT)]
    block = bytes((0, COLUMNS - 1, HEIGHT // 8 - 1)) + encode(form) + encode(colour)
    header = bytes((0, len(block) >> 8 & 0xFF, len(block) & 0xFF, 0, 0))
    with open(path, "wb") as f:
        f.write(header + block)


if __name__ == "__main__":
    main()
