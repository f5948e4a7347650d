#!/usr/bin/env python3
"""Reads an 8-bit RGB or RGBA PNG with zlib and struct alone and prints one
line: "WIDTH HEIGHT DEPTH COLOURTYPE INTERLACE crc=ok|bad left=R,G,B right=R,G,B"
for the first and last pixel of the middle row; "error: WHY" when the file
is no such PNG."""
import struct
import sys
import zlib


def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "error: no PNG signature"
    at, chunks, crc_ok = 8, [], True
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        crc_ok = crc_ok and (zlib.crc32(kind + body) & 0xFFFFFFFF) == crc
        chunks.append((kind, body))
        at += 12 + length
        if kind == b"IEND":
            break
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        return "error: no IHDR first or no IEND last"
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        return "%d %d %d %d %d unsupported" % (width, height, depth, colour, interlace)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
            elif kind != 0:
                return "error: filter %d" % kind
        rows.append(line)
        previous = line
    middle = rows[height // 2]
    left = ",".join(str(v) for v in middle[0:3])
    right = ",".join(str(v) for v in middle[stride - channels:stride - channels + 3])
    return "%d %d %d %d %d crc=%s left=%s right=%s" % (
        width, height, depth, colour, interlace, "ok" if crc_ok else "bad", left, right)


if __name__ == "__main__":
    print(main(sys.argv[1]))
