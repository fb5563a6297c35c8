#!/usr/bin/env python3
"""Draws the two tray icons and writes them as multi-size ICO files.

Each file holds six images: 256 x 256 stored as PNG, then 128, 64, 48, 32 and 16 pixels as 32-bit
BMP entries. The artwork is a ring: grey with a slash for "not connected", green with a dot for
"connected". Run it again after changing the drawing; the build embeds the files it wrote.
"""
import struct
import sys
import zlib


def draw(size, connected):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    c = (size - 1) / 2.0
    outer, inner = size * 0.46, size * 0.34
    ring = (0x3c, 0xb3, 0x71) if connected else (0x9a, 0x9c, 0xa3)
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - c, y - c
            d = (dx * dx + dy * dy) ** 0.5
            pixel = (0, 0, 0, 0)
            if inner <= d <= outer:
                pixel = ring + (0xff,)
            elif connected and d <= size * 0.18:
                pixel = ring + (0xff,)
            elif not connected and d < inner and abs(dx + dy) <= size * 0.06:
                pixel = ring + (0xff,)
            row.append(pixel)
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bmp(rows):
    size = len(rows)
    # BITMAPINFOHEADER with twice the height (colour rows, then the AND mask), rows bottom-up, BGRA.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_row * size)


def ico(connected):
    images = [png(draw(256, connected))] + [bmp(draw(s, connected)) for s in (128, 64, 48, 32, 16)]
    sizes = [256, 128, 64, 48, 32, 16]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    directory = sys.argv[1] if len(sys.argv) > 1 else "."
    for name, connected in (("not_connected.ico", False), ("connected.ico", True)):
        with open(f"{directory}/{name}", "wb") as f:
            f.write(ico(connected))
