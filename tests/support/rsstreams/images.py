"""Small image files for building test streams (slot pictures, thumbnails,
file-coded layer pictures) without outside libraries."""

import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_rgba(width, height, rgba):
    """An 8-bit RGBA PNG of top-down rows of width * 4 bytes."""
    if len(rgba) != width * height * 4:
        raise ValueError("rgba must hold width * height * 4 bytes")
    rows = b"".join(b"\0" + bytes(rgba[y * width * 4 : (y + 1) * width * 4]) for y in range(height))
    return (
        b"\x89PNG\r\n\x1a\n"
        + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
        + _chunk(b"IDAT", zlib.compress(rows))
        + _chunk(b"IEND", b"")
    )


def bmp24(width, height, bgr):
    """A 24-bit BMP of top-down rows of width * 3 bytes (blue, green, red)."""
    if len(bgr) != width * height * 3:
        raise ValueError("bgr must hold width * height * 3 bytes")
    stride = (width * 3 + 3) & ~3
    rows = b"".join(
        bytes(bgr[y * width * 3 : (y + 1) * width * 3]) + bytes(stride - width * 3) for y in reversed(range(height))
    )
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)) + header + rows
