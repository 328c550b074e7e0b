"""The raw bitmap block "TRSBITMAPRAW" (version 0).

Layout: magic, version, palette count N and N entries (blue, green, red),
width, height, pixel format, Full, PaletteUsed, ValueRangeMin/Max, the four
ChannelOffset values, the display flag, Contrast, RowAlignment, then H rows of
RowLen bytes (row 0 first), the alpha-present byte and, with alpha, H alpha
rows of the alpha plane's RowLen and the alpha plane's Full byte.
"""

from .codec import StreamError, deflate, inflate_exact, parse_all, write_all

MAGIC = b"TRSBITMAPRAW"

# Pixel formats by code: name and bits per pixel.
FORMATS = (
    ("rsNull", 0),
    ("rs1g", 1),
    ("rs8p", 8),
    ("rs8g", 8),
    ("rs16g", 16),
    ("rs24RGB", 24),
    ("rs32f", 32),
    ("rsCMYK", 32),
    ("rsRGB48", 48),
    ("rsCIELab", 24),
    ("rs32RGB", 32),
)
FORMAT_CODES = {name: code for code, (name, _) in enumerate(FORMATS)}

# Storage codes in front of a picture: a zlib-compressed or a plain raw block;
# any other value is the file-type id of an image file.
STORAGE_ZLIB = -1
STORAGE_RAW = -2


def row_len(width, pixel_format, alignment=32):
    """RowLen of a row of `width` pixels in the given format (code or name)."""
    if isinstance(pixel_format, str):
        pixel_format = FORMAT_CODES[pixel_format]
    bits = width * FORMATS[pixel_format][1]
    if alignment == 32:
        return ((bits + 31) // 32) * 4
    return ((bits + alignment - 1) // alignment) * (alignment // 8)


def alpha_row_len(width):
    # The alpha plane is an rs8g bitmap of the same width with the default
    # 32-bit row alignment.
    return row_len(width, 3, 32)


def block_size(width, height, pixel_format, alignment=32, palette_count=0, alpha=False):
    """Bytes of a block with these properties."""
    size = 3 * palette_count + height * row_len(width, pixel_format, alignment) + 76
    if alpha:
        size += height * alpha_row_len(width) + 1
    return size


DEFAULTS = {
    "Magic": MAGIC.decode(),
    "Version": 0,
    "Palette": [],
    "Width": 0,
    "Height": 0,
    "PixelFormat": 0,
    "Full": 0,
    "PaletteUsed": 256,
    "ValueRangeMin": 0.0,
    "ValueRangeMax": 0.0,
    "ChannelOffset": [0, 0, 0, 0],
    "DisplayFlag": 0,
    "Contrast": 0,
    "RowAlignment": 32,
    "AlphaPresent": 0,
    "AlphaFull": 0,
}


def block(io, d):
    """The block's fields in stream order. Rows and AlphaRows missing from a
    dict being written are written as zeros."""
    d = io.fill(d, DEFAULTS)
    io.magic(d, "Magic", MAGIC)
    if io.i32(d, "Version") < 0 and io.reading:
        io.fail(f"negative block version {d['Version']}")
    n = io.count(d, "N", "Palette", 3)
    io.rgbs(d, "Palette", n)
    w = io.i32(d, "Width")
    h = io.i32(d, "Height")
    fmt = io.u8(d, "PixelFormat")
    io.u8(d, "Full")
    io.i32(d, "PaletteUsed")
    io.f64(d, "ValueRangeMin")
    io.f64(d, "ValueRangeMax")
    io.i32s(d, "ChannelOffset", 4)
    io.u8(d, "DisplayFlag")
    io.i32(d, "Contrast")
    align = io.i32(d, "RowAlignment")
    if io.reading:
        if w < 0 or h < 0:
            io.fail(f"negative size {w} x {h}")
        if fmt >= len(FORMATS):
            io.fail(f"pixel format code {fmt} is not one of 0 to {len(FORMATS) - 1}")
        if align <= 0 or align % 8:
            io.fail(f"RowAlignment {align} is not a positive multiple of 8")
    io.raw(d, "Rows", h * row_len(w, fmt, align))
    if io.flag01(d, "AlphaPresent"):
        io.raw(d, "AlphaRows", h * alpha_row_len(w))
        io.u8(d, "AlphaFull")
    return d


def parse_bitmap(data):
    """The fields of one raw block that fills `data`."""
    return parse_all(block, data, "bitmap block")


def write_bitmap(d):
    """The bytes of a raw block; fields d lacks take the defaults above."""
    return write_all(block, d)


def parse_stored(data, code):
    """A raw block stored with storage code -1 (zlib) or -2 (plain)."""
    if code == STORAGE_ZLIB:
        data = inflate_exact(data, "zlib-compressed bitmap block")
    elif code != STORAGE_RAW:
        raise StreamError(f"storage code {code} does not hold a raw block")
    return parse_bitmap(data)


def write_stored(d, code):
    raw = write_bitmap(d)
    if code == STORAGE_ZLIB:
        return deflate(raw)
    if code != STORAGE_RAW:
        raise StreamError(f"storage code {code} does not hold a raw block")
    return raw
