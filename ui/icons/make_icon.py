#!/usr/bin/env python3
"""Draws the 32x32 brand mark (a near-black rounded square with four white bars) as RGBA and PNG."""
import struct
import sys
import zlib

SIZE, RADIUS = 32, 7
BARS = [(8, 12), (13, 20), (18, 16), (23, 9)]  # (left x, height), each bar 3 px wide


def pixel(x, y):
    # Rounded corners: transparent outside the quarter circles.
    cx = RADIUS - 0.5 if x < RADIUS else SIZE - RADIUS - 0.5 if x >= SIZE - RADIUS else x
    cy = RADIUS - 0.5 if y < RADIUS else SIZE - RADIUS - 0.5 if y >= SIZE - RADIUS else y
    if (x - cx) ** 2 + (y - cy) ** 2 > RADIUS ** 2:
        return (0, 0, 0, 0)
    for left, height in BARS:
        top = (SIZE - height) // 2
        if left <= x < left + 3 and top <= y < top + height:
            return (255, 255, 255, 255)
    return (20, 20, 24, 255)


def main(out_dir):
    rgba = bytes(c for y in range(SIZE) for x in range(SIZE) for c in pixel(x, y))
    raw = b"".join(b"\0" + rgba[y * SIZE * 4:(y + 1) * SIZE * 4] for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    open(f"{out_dir}/32x32.png", "wb").write(png)
    open(f"{out_dir}/32x32.rgba", "wb").write(rgba)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
