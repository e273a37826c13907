#!/usr/bin/env python3
"""Checks a contact sheet: its size, and that its tiles differ from each other
and from the background. Reads the PNG itself (8-bit RGB, not interlaced, as
libavcodec writes it), so it needs no image library.
Usage: png_tiles.py SHEET.png COLUMNS ROWS TILE_WIDTH TILE_HEIGHT GAP"""
import struct
import sys
import zlib


def read_rgb_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour == 2 and interlace == 0, f"unexpected PNG kind {header}"
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for x in range(stride):
            left = row[x - 3] if x >= 3 else 0
            up = previous[x]
            upper_left = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                row[x] = (row[x] + left) & 255
            elif kind == 2:
                row[x] = (row[x] + up) & 255
            elif kind == 3:
                row[x] = (row[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else upper_left
                row[x] = (row[x] + predictor) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def main():
    path = sys.argv[1]
    columns, rows_count, tile_w, tile_h, gap = map(int, sys.argv[2:7])
    width, height, rows = read_rgb_png(path)
    expected = (columns * tile_w + (columns + 1) * gap, rows_count * tile_h + (rows_count + 1) * gap)
    if (width, height) != expected:
        sys.exit(f"sheet is {width}x{height}, expected {expected[0]}x{expected[1]}")
    tiles = []
    for index in range(columns * rows_count):
        left = gap + (index % columns) * (tile_w + gap)
        top = gap + (index // columns) * (tile_h + gap)
        tiles.append(b"".join(rows[top + y][left * 3:(left + tile_w) * 3] for y in range(tile_h)))
    background = rows[0][:3] * (tile_w * tile_h)
    for i, tile in enumerate(tiles):
        if tile == background:
            sys.exit(f"tile {i + 1} is empty")
        for j in range(i):
            if tile == tiles[j]:
                sys.exit(f"tiles {j + 1} and {i + 1} are the same")
    print(f"{width}x{height}, {len(tiles)} distinct tiles")


main()
