"""The object block "RSV" and the combined image + objects stream.

Object block: "RSV", a version character ('1' to 'W'), the block length
(from the block's first byte to the end of the compressed section), the
MeasureScale, N bitmap-store slots and a zlib section holding M object
records. Record fields are gated by the version character's code.

Combined stream: an int32 stream position of the object block, the layer
block at position 4, the object block at that position.
"""

import struct

from . import layers
from .codec import (
    StreamError,
    Reader,
    Writer,
    bmp_extent,
    deflate,
    file_info,
    inflate_exact,
    parse_all,
    png_extent,
    soft_shadow,
    text8_decode,
    text8_encode,
    write_all,
    wide_decode,
    wide_encode,
)

MAGIC = b"RSV"
VERSION = ord("W")
FIRST_VERSION = ord("1")
VERSIONS = tuple(range(FIRST_VERSION, VERSION + 1))
MAX_NESTED = 100000
MAX_DEPTH = 64
CHARFORMAT_SIZE = 280
LOGFONTW_SIZE, LOGFONTA_SIZE = 92, 60

KIND_NAMES = (
    "okNone", "okLine", "okBox", "okEllipse", "okArc", "okBitmap", "okText",
    "okRuler", "okPolyline", "okAngle", "okMemo", "okLineLabel", "okExtended",
)  # fmt: skip
(NONE, LINE, BOX, ELLIPSE, ARC, BITMAP, TEXT, RULER, POLYLINE, ANGLE, MEMO, LINELABEL, EXTENDED) = range(13)


def version_code(v):
    """A version given as a character ('W') or its code (87)."""
    return ord(v) if isinstance(v, str) else int(v)


# ---------------------------------------------------------------- fonts and formats


def logfont(io, f, wide):
    """A Windows LOGFONTW (92 bytes) or LOGFONTA (60 bytes)."""
    for key in ("lfHeight", "lfWidth", "lfEscapement", "lfOrientation", "lfWeight"):
        io.i32(f, key)
    for key in (
        "lfItalic", "lfUnderline", "lfStrikeOut", "lfCharSet",
        "lfOutPrecision", "lfClipPrecision", "lfQuality", "lfPitchAndFamily",
    ):  # fmt: skip
        io.u8(f, key)
    unit = 2 if wide else 1
    if io.reading:
        raw = io.take(32 * unit, "lfFaceName")
        units = [raw[i : i + unit] for i in range(0, len(raw), unit)]
        if bytes(unit) not in units:
            io.pos -= 32 * unit
            io.fail("lfFaceName has no terminating zero")
        text = b"".join(units[: units.index(bytes(unit))])
        f["lfFaceName"] = wide_decode(text) if wide else text8_decode(text)
    else:
        raw = (wide_encode if wide else text8_encode)(io.get(f, "lfFaceName"))
        if len(raw) > 31 * unit:
            io.fail("lfFaceName is longer than 31 characters")
        io.out += raw + bytes(32 * unit - len(raw))


def logfont_defaults(height=-16):
    return {
        "lfHeight": height, "lfWidth": 0, "lfEscapement": 0, "lfOrientation": 0, "lfWeight": 400,
        "lfItalic": 0, "lfUnderline": 0, "lfStrikeOut": 0, "lfCharSet": 1, "lfOutPrecision": 0,
        "lfClipPrecision": 0, "lfQuality": 0, "lfPitchAndFamily": 0, "lfFaceName": "Arial",
    }  # fmt: skip


def charformat(io, f):
    """A memo character format, 280 bytes as laid out in memory: the int32
    fields sit on 4-byte boundaries, so 3 padding bytes follow the style."""
    if not io.reading:
        f = io.fill(f, CHARFORMAT_DEFAULTS)
    io.i32(f, "RefCount")
    if io.reading:
        n = io.u8(f, "FontNameLength")
        chars = io.take(255, "FontName")
        f["FontName"] = text8_decode(chars[:n])
    else:
        raw = text8_encode(io.get(f, "FontName"))
        if len(raw) > 255:
            io.fail("FontName is longer than 255 characters")
        io.u8({"n": len(raw)}, "n")
        io.out += raw + bytes(255 - len(raw))
    io.i32(f, "FontHeight")
    io.u8(f, "FontStyle")
    io.raw(f, "Padding", 3)
    io.i32(f, "FontColor")
    io.i32(f, "BackgroundColor")
    io.u8(f, "BackgroundBrushStyle")
    io.u8(f, "ParagraphAlignment")
    io.raw(f, "Reserved", 2)


CHARFORMAT_DEFAULTS = {
    "RefCount": 1, "FontName": "Arial", "FontHeight": -16, "FontStyle": 0, "FontColor": 0,
    "BackgroundColor": 0xFFFFFF, "BackgroundBrushStyle": 1, "ParagraphAlignment": 0,
}  # fmt: skip


# ---------------------------------------------------------------- records

WHITE = 0xFFFFFF


def object_defaults(kind):
    """A record as the template holds it after a reset, of the given kind."""
    d = {
        "Handle": 0,
        "X1": 0, "Y1": 0, "X2": 63, "Y2": 63,
        "Kind": kind,
        "KeepAspectRatio": 0,
        "BlendOperation": 0,
        "LayerIndex": 0,
        "GroupIndex": 0,
        "Shadow": {"Enabled": 0, "Radius": 3.0, "OffsetX": 3, "OffsetY": 3, "Intensity": 100, "Color": [0, 0, 0]},
        "Name": "",
        "Tag": 0,
        "PenColor": WHITE, "PenStyle": 0, "PenWidth": 1,
        "BrushColor": WHITE, "BrushStyle": 1,
        "Flags": 15,
        "Transparency": 255,
        "Highlighted": 0,
        "TextQuality": 0,
        "UserData": b"",
        "Editable": 1,
        "Nested": [],
        "LabelBrushColor": WHITE, "LabelBrushStyle": 0, "LabelAtEnd": 1, "LabelShape": 1,
        "StartShape": 0, "EndShape": 0, "ShapeWidth": 10, "ShapeLength": 20,
        "ArcStart": 0.0, "ArcEnd": 6.283185307179586,
        "BitmapIndex": -1, "BitmapBorder": 0,
        "TextAlignment": 0, "AutoSize": 0, "Text": "",
        "HasFont": 1 if kind in (TEXT, LINELABEL, EXTENDED, MEMO, RULER, ANGLE) else 0,
        "Font": logfont_defaults(),
        "CurvePoints": [], "CurveCharSpacing": -10, "CurveStretch": 1,
        "FlipPlacement": 0,
        "CharFormats": [],
        "PlainText": 1, "LineSpacing": 0, "BorderColor": WHITE, "BorderStyle": 0, "FixedLineHeight": 0,
        "HasBackgroundBitmap": 0,
        "MarginLeft": 0.0, "MarginTop": 0.0, "MarginRight": 0.0, "MarginBottom": 0.0,
        "TextBackStyle": 0,
        "RulerUnit": 0, "RulerType": 2,
        "PolyPoints": [], "PolyMinX": 0, "PolyMinY": 0, "PolyMaxX": 0, "PolyMaxY": 0, "PolyClosed": 0,
        "AnglePoints": [[0, 0], [50, 0], [50, 50]],
        "HasExtension": 0,
    }  # fmt: skip
    return d


def _text(io, o, v):
    """int32 C, then C UTF-16 code units (C single bytes before version 85)."""
    (io.wstr if v >= 85 else io.astr)(o, "Text")


def _font(io, o, v):
    if io.flag01(o, "HasFont"):
        io.group(o, "Font", lambda io, f: logfont(io, f, v >= 85))


def record(io, o, v, extensions, depth=0, last=False):
    """One object record of block version v (a character code). extensions
    maps extended class names to the functions of their own data."""
    if depth > MAX_DEPTH:
        io.fail(f"nested records deeper than {MAX_DEPTH}")
    if not io.reading:
        kind = o.get("Kind", NONE)
        given = dict(o)
        if kind == MEMO and "CharFormatIndexes" not in given:
            given["CharFormatIndexes"] = [0] * len(given.get("Text", ""))
        if kind == MEMO and "HasIndexes" not in given:
            given["HasIndexes"] = 1 if (given.get("Text") or v < 67) else 0
        o = io.fill(given, object_defaults(kind))
    if v >= 60:
        io.i32(o, "Handle")
    for key in ("X1", "Y1", "X2", "Y2"):
        io.i32(o, key)
    kind = io.u8(o, "Kind")
    if v >= 77:
        io.u8(o, "KeepAspectRatio")
    if v >= 82:
        io.u8(o, "BlendOperation")
    if v >= 83:
        io.i32(o, "LayerIndex")
    if v >= 86:
        io.i32(o, "GroupIndex")
    if v >= 61:  # int32 offsets; intensity and colour from 79 on
        io.group(o, "Shadow", lambda io, s: soft_shadow(io, s, False, v >= 79))
    io.astr(o, "Name")
    io.i32(o, "Tag")
    io.i32(o, "PenColor")
    io.u8(o, "PenStyle")
    io.i32(o, "PenWidth")
    io.i32(o, "BrushColor")
    io.u8(o, "BrushStyle")
    io.u8(o, "Flags")
    if v >= 61:
        io.i32(o, "Transparency")
    if v >= 64:
        io.u8(o, "Highlighted")
    if v >= 81:
        io.u8(o, "TextQuality")
    if v >= 73:
        io.raw(o, "UserData", io.count(o, "UserDataLength", "UserData", 1))
    nested = 0
    if kind == NONE and io.reading:
        nested = io.i32(o, "NestedCount")
        if not 0 <= nested <= MAX_NESTED:
            io.pos -= 4
            io.fail(f"File is corrupt: {nested} nested records")
    elif kind == NONE:
        nested = io.count(o, "NestedCount", "Nested", 1)
    if kind == LINELABEL:
        io.i32(o, "LabelBrushColor")
        io.u8(o, "LabelBrushStyle")
        io.u8(o, "LabelAtEnd")
        if v >= 80:
            io.u8(o, "LabelShape")
    if kind in (LINE, LINELABEL):
        io.u8(o, "StartShape")
        io.u8(o, "EndShape")
        io.i32(o, "ShapeWidth")
        io.i32(o, "ShapeLength")
    if kind == ARC:
        io.f64(o, "ArcStart")
        io.f64(o, "ArcEnd")
    if kind == BITMAP:
        io.i32(o, "BitmapIndex")
        if v >= 66:
            io.u8(o, "BitmapBorder")
        if v >= 70:
            io.wstr(o, "Text")
    if kind in (TEXT, LINELABEL, EXTENDED):
        if v >= 52:
            io.u8(o, "TextAlignment")
        if v >= 57:
            io.u8(o, "AutoSize")
        _text(io, o, v)
        _font(io, o, v)
        if v >= 63:
            p = io.count(o, "CurvePointCount", "CurvePoints", 16)
            if p > 0:
                io.points(o, "CurvePoints", p, "d")
                io.i32(o, "CurveCharSpacing")
                if v >= 87:
                    io.u8(o, "CurveStretch")
        if v >= 84:
            io.u8(o, "FlipPlacement")
    if kind == MEMO:
        _text(io, o, v)
        _font(io, o, v)
        has = io.flag01(o, "HasIndexes") if v >= 67 else 1
        if has:
            io.i32s(o, "CharFormatIndexes", len(o["Text"]) if v < 85 else len(wide_encode(o["Text"])) // 2)
        f = io.count(o, "F", "CharFormats", CHARFORMAT_SIZE)
        io.items(o, "CharFormats", f, charformat)
        io.u8(o, "PlainText")
        io.u8(o, "AutoSize")
        io.i32(o, "LineSpacing")
        io.i32(o, "BorderColor")
        io.u8(o, "BorderStyle")
        io.u8(o, "TextAlignment")
        io.i32(o, "FixedLineHeight")
        if v >= 73 and io.flag01(o, "HasBackgroundBitmap"):
            io.i32(o, "BitmapIndex")
            if v >= 66:
                io.u8(o, "BitmapBorder")
        if v >= 72:
            for key in ("MarginLeft", "MarginTop", "MarginRight", "MarginBottom"):
                io.f64(o, key)
        if v >= 76:
            io.u8(o, "TextBackStyle")
    if v >= 74:
        io.u8(o, "Editable")
    if kind == RULER and v >= 53:
        io.u8(o, "RulerUnit")
        io.u8(o, "RulerType")
        if v >= 65:
            _font(io, o, v)
    if kind == POLYLINE and v >= 56:
        p = io.count(o, "PolyPointCount", "PolyPoints", 8)
        io.points(o, "PolyPoints", p, "i")
        for key in ("PolyMinX", "PolyMinY", "PolyMaxX", "PolyMaxY"):
            io.i32(o, key)
        if v >= 59:
            io.u8(o, "PolyClosed")
    if kind == ANGLE:
        if v >= 58:
            io.points(o, "AnglePoints", 3, "i")
        if v >= 75:
            _font(io, o, v)
    if kind == EXTENDED and v >= 78 and io.flag01(o, "HasExtension"):
        name = io.astr(o, "ClassName")
        ext = extensions.get(name)
        if ext:
            io.group(o, "Extension", ext)
        elif io.reading and not last:
            io.fail(f"cannot tell where the data of extended class {name!r} ends")
        else:
            io.rest(o, "ExtensionData")  # the last record: the data runs to the end
    if kind == NONE:
        io.items(o, "Nested", nested, lambda io, e: record(io, e, v, extensions, depth + 1))
    return o


# ---------------------------------------------------------------- slots


def _slot(io, s, v):
    c = io.i32(s, "RefCount")
    if c < 0 and io.reading:
        io.pos -= 4
        io.fail(f"negative reference count {c}")
    if c <= 0:
        return
    if io.reading:
        kind = "bmp" if v <= ord("2") else "png"
        end = (bmp_extent if kind == "bmp" else png_extent)(io.buf, io.pos, io.end)
        io.raw(s, "Picture", end - io.pos)
        s["PictureInfo"] = file_info(s["Picture"])
    else:
        io.rest(s, "Picture")
    if ord("7") <= v <= ord("<"):
        # Alpha: one byte per pixel, rows from the last up to the first, zlib-compressed.
        if io.reading:
            io.blob(s, "AlphaZlib", "AlphaLength")
            try:
                s["Alpha"] = inflate_exact(s.pop("AlphaZlib"), "Alpha")
            except StreamError as e:
                io.fail(str(e))
            info = s["PictureInfo"]
            if info["Width"] is not None and len(s["Alpha"]) != info["Width"] * info["Height"]:
                io.fail(f"{len(s['Alpha'])} alpha bytes for a {info['Width']} x {info['Height']} picture")
        else:
            io.blob({"Alpha": deflate(io.get(s, "Alpha"))}, "Alpha")


# ---------------------------------------------------------------- the block


def _block_defaults():
    return {"Magic": MAGIC.decode(), "Version": VERSION, "MeasureScale": 1.0, "Slots": [], "Objects": []}


def block(io, d, extensions=None):
    """The object block at io.pos."""
    extensions = extensions or {}
    if not io.reading:
        d = io.fill(d, _block_defaults())
        d["Version"] = version_code(d["Version"])
    start = io.pos
    io.magic(d, "Magic", MAGIC)
    v = io.u8(d, "Version")
    if io.reading and not FIRST_VERSION <= v <= VERSION:
        io.pos -= 1
        io.fail(f"version character {v} lies outside '1' to 'W'")

    def body(io):
        (io.i32 if v == FIRST_VERSION else io.f64)(d, "MeasureScale")
        n = io.count(d, "N", "Slots", 4)
        io.items(d, "Slots", n, lambda io, s: _slot(io, s, v))
        _section(io, d, v, extensions)

    io.framed(d, "BlockLength", body, extra=io.pos - start + 4)
    if io.reading:
        _check_references(io, d)
    return d


def _section(io, d, v, extensions):
    """The zlib section: M, then M records."""

    def records(io):
        m = io.count(d, "M", "Objects", 1)
        io.items(d, "Objects", m, lambda io, o, i: record(io, o, v, extensions, last=i == m - 1), with_index=True)

    if io.reading:
        data = io.rest({}, "Section")
        try:
            plain = inflate_exact(data, "compressed section")
        except StreamError as e:
            io.fail(str(e))
        sub = Reader(plain)
        sub.path = io.path + ["Section"]
        records(sub)
        if sub.pos != sub.end:
            sub.fail(f"{sub.end - sub.pos} bytes follow the last record")
    else:
        w = Writer()
        w.path = io.path + ["Section"]
        records(w)
        io.out += deflate(w.out)


def _check_references(io, d):
    """Each slot counts the objects that use it; each bitmap index names a
    slot; each character format index names a format."""
    uses = [0] * len(d["Slots"])

    def visit(o, where):
        idx = None
        if o["Kind"] == BITMAP:
            idx = o["BitmapIndex"]
        elif o["Kind"] == MEMO and o.get("HasBackgroundBitmap"):
            idx = o["BitmapIndex"]
        if idx is not None and idx != -1:
            if not 0 <= idx < len(uses):
                io.fail(f"{where}: BitmapIndex {idx} names no slot of {len(uses)}")
            uses[idx] += 1
        if o["Kind"] == MEMO:
            f = len(o["CharFormats"])
            counts = [0] * f
            for i in o.get("CharFormatIndexes", []):
                if not 0 <= i < f:
                    io.fail(f"{where}: character format index {i} names no format of {f}")
                counts[i] += 1
            if "CharFormatIndexes" in o:
                for i, cf in enumerate(o["CharFormats"]):
                    if cf["RefCount"] != counts[i]:
                        io.fail(f"{where}: CharFormats[{i}] says {cf['RefCount']} characters use it, {counts[i]} do")
        for i, e in enumerate(o.get("Nested", [])):
            visit(e, f"{where}.Nested[{i}]")

    for i, o in enumerate(d["Objects"]):
        visit(o, f"Objects[{i}]")
    for i, s in enumerate(d["Slots"]):
        if s["RefCount"] != uses[i]:
            io.fail(f"Slots[{i}] says {s['RefCount']} objects use it, {uses[i]} do")


def parse_objects(data, extensions=None):
    """The fields of one object block that fills `data`. extensions maps an
    extended class name to a format function (io, dict) for its data."""
    return parse_all(block, data, "object block", extensions=extensions)


def write_objects(d, version=None, extensions=None):
    """The bytes of an object block of version d["Version"] ('W' unless given,
    a character or its code)."""
    if version is not None:
        d = dict(d, Version=version)
    return write_all(block, d, extensions=extensions)


# ---------------------------------------------------------------- combined stream


def parse_combined(data, extensions=None):
    """The offset word, the layer block at 4 and the object block at the
    offset; the layer block must end where the object block starts."""
    if len(data) < 4:
        raise StreamError(f"combined stream: {len(data)} bytes, too short for the offset word")
    offset = struct.unpack_from("<i", data, 0)[0]
    if not 4 + 25 <= offset <= len(data):
        raise StreamError(f"combined stream: object block offset {offset} lies outside 29 to {len(data)}")
    d = {"Offset": offset}
    r = Reader(data, 4, offset, path="Layers")
    d["Layers"] = {}
    layers.block(r, d["Layers"])
    if r.pos != offset:
        raise StreamError(f"combined stream: the layer block ends at {r.pos}, the object block starts at {offset}")
    r = Reader(data, offset, path="Objects")
    d["Objects"] = {}
    block(r, d["Objects"], extensions=extensions)
    if r.pos != len(data):
        raise StreamError(f"combined stream: {len(data) - r.pos} bytes follow the object block")
    return d


def write_combined(d, layers_version=None, objects_version=None, extensions=None):
    """The bytes of a combined stream from {"Layers": ..., "Objects": ...}."""
    lay = layers.write_layers(d.get("Layers", {}), version=layers_version, base=4)
    obj = write_objects(d.get("Objects", {}), version=objects_version, extensions=extensions)
    return struct.pack("<i", 4 + len(lay)) + lay + obj
