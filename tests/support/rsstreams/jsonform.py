"""JSON forms of parsed streams, and telling the formats apart."""

import hashlib
import json
import struct
import zlib

from .codec import StreamError

_MAGICS = (
    ("bitmap", 0, b"TRSBITMAPRAW"),
    ("layers", 0, b"RASTRUMLAYERS"),
    ("ioparams", 0, struct.pack("<i", 15) + b"RSIOPARAMSMAGIC"),
    ("combined", 4, b"RASTRUMLAYERS"),
)


def detect(data):
    """The format of data by its magic: bitmap, layers, ioparams, objects,
    combined, or None."""
    for name, at, magic in _MAGICS:
        if data[at : at + len(magic)] == magic:
            return name
    if data[:3] == b"RSV" and len(data) > 3 and ord("1") <= data[3] <= ord("W"):
        return "objects"
    return None


def parse_any(data, fmt="all"):
    """(format, parsed dict). With fmt "all" the format is detected; a stream
    wrapped in zlib (as parameters and bitmap blocks are stored) is unwrapped
    first, and the result then carries "Zlib": True."""
    from . import PARSERS

    wrapped = False
    if fmt == "all":
        fmt = detect(data)
        if fmt is None and data[:1] == b"\x78":
            try:
                inner = zlib.decompress(data)
            except zlib.error:
                inner = b""
            fmt = detect(inner)
            if fmt is not None:
                data, wrapped = inner, True
        if fmt is None:
            raise StreamError("not a stream of any known format")
    elif fmt not in PARSERS:
        raise StreamError(f"unknown format {fmt!r}")
    d = PARSERS[fmt](data)
    if wrapped:
        d = dict(d, Zlib=True)
    return fmt, d


def _plain(v):
    if isinstance(v, (bytes, bytearray, memoryview)):
        b = bytes(v)
        out = {"length": len(b), "sha256": hashlib.sha256(b).hexdigest()}
        if len(b) <= 64:
            out["hex"] = b.hex()
        return out
    if isinstance(v, dict):
        return {str(k): _plain(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [_plain(x) for x in v]
    return v


def to_json(d, indent=1):
    """d as JSON text; byte runs become {"length", "sha256"} (and "hex" when
    at most 64 bytes long)."""
    return json.dumps(_plain(d), indent=indent, ensure_ascii=True)


def _bytes_from(v):
    if "hex" in v:
        return bytes.fromhex(v["hex"])
    if "zeros" in v:
        return bytes(v["zeros"])
    if "fill" in v:
        return bytes([v["fill"]]) * v["length"]
    raise StreamError(f"a byte run in JSON is given by hex, zeros or fill and length, not {sorted(v)}")


def from_json(v):
    """A dict for the writers from JSON: objects with a "hex" key (or
    "zeros": n, or "fill": byte with "length") become bytes."""
    if isinstance(v, str):
        v = json.loads(v)
    if isinstance(v, dict):
        if set(v) & {"hex", "zeros", "fill"} and set(v) <= {"hex", "zeros", "fill", "length", "sha256"}:
            return _bytes_from(v)
        return {k: from_json(x) for k, x in v.items()}
    if isinstance(v, list):
        return [from_json(x) for x in v]
    return v
