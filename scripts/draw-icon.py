#!/usr/bin/env python3
# Draws the helper's icon, src/app/kestrova-helper.ico: a pointer arrow on a rounded square.
# Run by hand when the drawing changes; the build only uses the committed file.
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per pixel and axis, for smooth edges

TOP = (0x35, 0x3B, 0xC4)
BOTTOM = (0x17, 0x1A, 0x6B)
ARROW = (0xFF, 0xFF, 0xFF)
OUTLINE = (0x0B, 0x0D, 0x3A)

# The arrow in unit coordinates, tip first, clockwise.
ARROW_SHAPE = [(0.30, 0.16), (0.30, 0.80), (0.445, 0.665), (0.55, 0.88), (0.655, 0.83),
               (0.55, 0.615), (0.74, 0.615)]


def inRoundedSquare(x, y, margin=0.04, radius=0.2):
    lo, hi = margin, 1.0 - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inPolygon(x, y, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def distanceToEdges(x, y, points):
    best = 1.0
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        best = min(best, ((x - x1 - t * dx) ** 2 + (y - y1 - t * dy) ** 2) ** 0.5)
    return best


def sample(x, y, size):
    """One sample's colour and coverage (0 or 1)."""
    if not inRoundedSquare(x, y):
        return (0, 0, 0), 0
    # Half the outline's width: at least half a pixel, so the arrow keeps its edge at 16 pixels.
    halfOutline = max(0.021, 0.55 / size)
    near = distanceToEdges(x, y, ARROW_SHAPE) < halfOutline
    if near:
        return OUTLINE, 1
    if inPolygon(x, y, ARROW_SHAPE):
        return ARROW, 1
    return tuple(round(a + (b - a) * y) for a, b in zip(TOP, BOTTOM)), 1


def render(size):
    """Rows of (r, g, b, a), top row first, colour not premultiplied."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour, c = sample((px + (sx + 0.5) / SAMPLES) / size,
                                       (py + (sy + 0.5) / SAMPLES) / size, size)
                    if c:
                        covered += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if covered:
                row.append(tuple(round(v / covered) for v in acc) +
                           (round(255 * covered / SAMPLES ** 2),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bmpImage(rows):
    size = len(rows)
    maskStride = (size + 31) // 32 * 4
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0,
                         size * size * 4 + maskStride * size, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(maskStride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def pngImage(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))

    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in rows)
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / 'src' / 'app' / 'kestrova-helper.ico')
    # Windows reads the large size as PNG; the small ones as 32-bit bitmaps with an AND mask.
    images = [(s, pngImage(render(s)) if s >= 256 else bmpImage(render(s))) for s in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack('<HHH', 0, 1, len(images))
    for size, data in images:
        directory += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out.write_bytes(directory + b''.join(data for _, data in images))


if __name__ == '__main__':
    main()
