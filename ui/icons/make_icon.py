#!/usr/bin/env python3
"""Draws the brand mark (a near-black rounded square with four white bars): the 32x32 icon as RGBA
and PNG, and the 128x128 and 256x256 (128x128@2x) PNGs that the desktop menu shows. The larger
sizes are the 32-pixel design scaled up, so every size shows the same shape."""
import struct
import sys
import zlib

BASE, RADIUS = 32, 7
BARS = [(8, 12), (13, 20), (18, 16), (23, 9)]  # (left x, height) at 32 px, each bar 3 px wide
SIZES = {"32x32": 32, "128x128": 128, "128x128@2x": 256}


def pixel(x, y, size):
    scale = size // BASE
    radius = RADIUS * scale
    # Rounded corners: transparent outside the quarter circles.
    cx = radius - 0.5 if x < radius else size - radius - 0.5 if x >= size - radius else x
    cy = radius - 0.5 if y < radius else size - radius - 0.5 if y >= size - radius else y
    if (x - cx) ** 2 + (y - cy) ** 2 > radius ** 2:
        return (0, 0, 0, 0)
    for left, height in BARS:
        top = (BASE - height) // 2
        if left * scale <= x < (left + 3) * scale and top * scale <= y < (top + height) * scale:
            return (255, 255, 255, 255)
    return (20, 20, 24, 255)


def png(rgba, size):
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out_dir):
    for name, size in SIZES.items():
        rgba = bytes(c for y in range(size) for x in range(size) for c in pixel(x, y, size))
        open(f"{out_dir}/{name}.png", "wb").write(png(rgba, size))
        if size == BASE:
            open(f"{out_dir}/{name}.rgba", "wb").write(rgba)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
