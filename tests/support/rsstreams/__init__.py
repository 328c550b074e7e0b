"""An independent reader and writer of Rastrum's stream formats.

parse_<format>(bytes) -> dict of every field in stream order
write_<format>(dict, version=...) -> bytes
for bitmap (the "TRSBITMAPRAW" block), layers ("RASTRUMLAYERS"), ioparams
("RSIOPARAMSMAGIC"), objects ("RSV") and combined (offset word, layer block,
object block). Everything raises StreamError on bytes out of place.
"""

from .bitmap import (
    FORMAT_CODES,
    FORMATS,
    alpha_row_len,
    block_size,
    parse_bitmap,
    parse_stored,
    row_len,
    write_bitmap,
    write_stored,
)
from .codec import StreamError, deflate, file_info, inflate_exact, text8_decode, text8_encode
from .images import bmp24, png_rgba
from .ioparams import parse_ioparams, write_ioparams
from .layers import parse_layers, record_defaults, write_layers
from .objects import object_defaults, parse_combined, parse_objects, write_combined, write_objects
from .jsonform import detect, from_json, parse_any, to_json

PARSERS = {
    "bitmap": parse_bitmap,
    "layers": parse_layers,
    "ioparams": parse_ioparams,
    "objects": parse_objects,
    "combined": parse_combined,
}
WRITERS = {
    "bitmap": lambda d, version=None: write_bitmap(d if version is None else dict(d, Version=version)),
    "layers": write_layers,
    "ioparams": write_ioparams,
    "objects": write_objects,
    "combined": lambda d, version=None: write_combined(d, layers_version=version),
}

__all__ = [
    "FORMATS", "FORMAT_CODES", "PARSERS", "WRITERS", "StreamError",
    "parse_bitmap", "write_bitmap", "parse_stored", "write_stored", "row_len", "alpha_row_len", "block_size",
    "parse_layers", "write_layers", "record_defaults",
    "parse_ioparams", "write_ioparams",
    "parse_objects", "write_objects", "object_defaults", "parse_combined", "write_combined",
    "detect", "parse_any", "to_json", "from_json",
    "deflate", "inflate_exact", "file_info", "text8_decode", "text8_encode", "png_rgba", "bmp24",
]  # fmt: skip
