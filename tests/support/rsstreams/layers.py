"""The layer block "RASTRUMLAYERS".

A 25-byte header (magic, block version, picture compression code, layer
count); from block version 7000 on the union size, the description, the
background flag (8002) and an optional thumbnail; then one record per layer.
Records of block version 6400 and later carry their own length and record
version and gate their fields by the record version; older blocks hold image
layers only, in the legacy layout, with their pictures elsewhere in the stream.
"""

from . import bitmap
from .codec import (
    StreamError,
    bmp_extent,
    file_info,
    jpeg_extent,
    parse_all,
    png_extent,
    sniff,
    soft_shadow,
    write_all,
)

MAGIC = b"RASTRUMLAYERS"
VERSION = 11450

KIND_NAMES = ("rslkImage", "rslkShape", "rslkLine", "rslkPolyline", "rslkText", "rslkAngle")
IMAGE, SHAPE, LINE, POLYLINE, TEXT, ANGLE = range(6)

CL_NONE = 536870911  # the no-colour value
BLACK, WHITE, RED = 0x000000, 0xFFFFFF, 0x0000FF

UNSUPPORTED = "Unsupported RSN file version. Update software to newer version"
CORRUPTED = "RSN File has been corrupted"
UNEXPECTED = "Unexpected version"

# Block versions at which something changes, oldest first (legacy blocks below
# 6400 count their own small versions).
LEGACY_VERSIONS = (1, 2, 3, 4, 5, 6, 7, 8, 9)
VERSIONS = (
    6400, 7000, 7001, 7003, 7004, 8000, 8002, 8003, 8005, 8006, 9000, 9010,
    9025, 9030, 10000, 10100, 10101, 10210, 11310, 11450,
)  # fmt: skip


def _font_defaults(height):
    return {"FaceName": "Arial", "CharSet": 1, "Color": BLACK, "Height": height, "Style": 0}


def _shadow_defaults(intensity, color):
    return {"Enabled": 0, "Radius": 3.0, "OffsetX": 0, "OffsetY": 0, "Intensity": intensity, "Color": color}


def record_defaults(kind, given=None):
    """The values a new layer of this kind holds, as a record dict."""
    given = given or {}
    sized = kind in (SHAPE, POLYLINE, TEXT, ANGLE)
    border = CL_NONE if kind in (IMAGE, TEXT) else BLACK
    fill = {
        SHAPE: (RED, CL_NONE, 2),
        LINE: (WHITE, CL_NONE, 2),
        POLYLINE: (WHITE, CL_NONE, 2),
        TEXT: (CL_NONE, CL_NONE, 2),
    }.get(kind, (0, 0, 0))
    d = {
        "Kind": kind,
        "Identifier": bytes(16),
        "Width": 100 if sized else 0,
        "Height": 100 if sized else 0,
        "Visible": 1,
        "VisibleBox": 1,
        "Selectable": 1,
        "Transparency": 255,
        "Opacity": 1.0,
        "FillOpacity": 1.0,
        "PosX": 0,
        "PosY": 0,
        "DrawnRect": [0, 0, 0, 0],
        "Cropped": 0,
        "Locked": 0,
        "Operation": 0,
        "UserData": b"",
        "Name": "",
        "Hint": "",
        "URL": "",
        "IsMask": 0,
        "MaskInverted": 0,
        "DrawOuter": 0,
        "Rotate": 0.0,
        "RotateCenterX": 0.5,
        "RotateCenterY": 0.5,
        "Flip": 2,
        "AlphaEdgeFeathering": 0,
        "Selected": 0,
        "GroupIndex": 0,
        "AspectRatioLocked": 1 if kind == ANGLE else 0,
        "AntiAlias": 1,
        "PreferredAspectRatio": 1.0,
        "Tag": 0,
        "BorderColor": border,
        "BorderWidth": 1,
        "FillColor": fill[0],
        "FillColor2": fill[1],
        "FillGradient": fill[2],
        "SoftShadow": _shadow_defaults(100, [0, 0, 0]),
        "InnerGlow": _shadow_defaults(0, [255, 255, 255]),
        "TextBorderWidth": 0,
        "TextBorderColor": BLACK,
        "TextBorderLineJoin": 0,
        "TextFillTransparency1": 255,
        "TextFillTransparency2": 255,
        "TextFillColor2": CL_NONE,
        "TextFillGradient": 0,
        "RulerMode": 0,
        "RulerUnits": 0,
        "SizingFlags": 0,
        "ModificationTime": 0.0,
        "KindFields": _kind_defaults(kind, given.get("KindFields", {})),
    }
    return d


def _kind_defaults(kind, given):
    if kind == IMAGE:
        has = 1 if ("Bitmap" in given or "PictureFile" in given) else 0
        return {
            "MagnifierEnabled": 0,
            "MagnifierRate": 2.0,
            "MagnifierShape": 0,
            "MagnifierSource": 1,
            "ImageResampleFilter": 9,
            "ImageUseResampleFilter": 0,
            "HasPixels": has,
            "PictureCode": bitmap.STORAGE_ZLIB,
        }
    if kind == SHAPE:
        return {"Shape": 0, "ShapeModifier": 0}
    if kind == LINE:
        return {
            "LineColor": BLACK,
            "LineWidth": 1,
            "LineFillColor": WHITE,
            "LabelFont": _font_defaults(-16),
            "LabelText": "",
            "LabelAlignment": 2,
            "LabelPosition": 2,
            "BorderShape": 4,
            "ReadOnly": 0,
            "LineShapeSize": 20,
            "LineStartShape": 0,
            "LineEndShape": 0,
            "LineCurve": 0.0,
            "RulerFlag": 0,
            "RulerUnits": 0,
            "HorzMargin": 0.0,
            "VertMargin": 0.0,
            "TextOverflow": 0,
            "LinePoints": [[0.0, 0.0], [100.0, 0.0]],
            "Extents": [0, 0, 0, 0],
        }
    if kind == POLYLINE:
        return {"PolylinePoints": [], "PolylineClosed": 0, "AutoSize": 1}
    if kind == TEXT:
        return {
            "Text": "",
            "RichText": "",
            "EnableFormatting": 0,
            "BorderShape": 4,
            "Font": _font_defaults(-19),
            "AutoSize": 0,
            "ReadOnly": 0,
            "TextAlignment": 0,
            "TextLayout": 0,
            "WordWrap": 1,
            "HorzMargin": 0.0,
            "VertMargin": 0.0,
            "TextOverflow": 0,
            "RulerFlag": 0,
            "RulerUnits": 0,
            "BorderRotate": 0.0,
            "TextOffsetX": 0.0,
            "TextOffsetY": 0.0,
        }
    if kind == ANGLE:
        return {
            "Font": _font_defaults(-16),
            "LabelText": "%s\u00b0",
            "LabelSetting": 1,
            "AngleMode": 0,
            "AnglePoints": [[0, 0], [50, 0], [50, 50]],
            "PosX": 0.0,
            "PosY": 0.0,
            "Width": 100.0,
            "Height": 100.0,
            "LastRotation": 0.0,
            "Extents": [0, 0, 0, 0],
            "CachedAngle": -999.0,
        }
    return {}


# ---------------------------------------------------------------- pieces


def font(io, f):
    io.wstr(f, "FaceName")
    io.u8(f, "CharSet")
    io.i32(f, "Color")
    io.i32(f, "Height")
    io.u8(f, "Style")


def picture(io, k, code):
    """A picture stored with `code`: a length and a raw block for -1 and -2,
    otherwise an image file that runs to the end of the record."""
    if code in (bitmap.STORAGE_ZLIB, bitmap.STORAGE_RAW):
        if io.reading:
            n = io.count(k, "PictureLength", None, 1)
            data = io.take(n, "Picture")
            try:
                k["Bitmap"] = bitmap.parse_stored(data, code)
            except StreamError as e:
                io.fail(f"Bitmap: {e}")
        else:
            io.blob({"Picture": bitmap.write_stored(io.get(k, "Bitmap"), code)}, "Picture")
    else:
        io.rest(k, "PictureFile")
        if io.reading:
            k["PictureInfo"] = file_info(k["PictureFile"])


def _image(io, k, rv):
    io.u8(k, "MagnifierEnabled")
    io.raw(k, "MagnifierPadding1", 7)
    io.f64(k, "MagnifierRate")
    io.u8(k, "MagnifierShape")
    io.u8(k, "MagnifierSource")
    io.raw(k, "MagnifierPadding2", 6)
    io.u8(k, "ImageResampleFilter")
    io.u8(k, "ImageUseResampleFilter")
    has = io.flag01(k, "HasPixels")
    code = io.i32(k, "PictureCode")
    if has:
        picture(io, k, code)


def _shape(io, k, rv):
    io.u8(k, "Shape")
    io.i32(k, "ShapeModifier")


def _ruler_pair(io, k):
    io.u8(k, "RulerFlag")
    io.u8(k, "RulerUnits")


def _line(io, k, rv):
    io.i32(k, "LineColor")
    io.i32(k, "LineWidth")
    io.i32(k, "LineFillColor")
    io.group(k, "LabelFont", font)
    io.wstr(k, "LabelText")
    for key in ("LabelAlignment", "LabelPosition", "BorderShape", "ReadOnly"):
        io.u8(k, key)
    io.i32(k, "LineShapeSize")
    io.u8(k, "LineStartShape")
    io.u8(k, "LineEndShape")
    if rv >= 9000:
        io.f64(k, "LineCurve")
    if rv <= 7001:
        io.raw(k, "Reserved1", 8)
    if rv < 9000:
        io.raw(k, "Reserved2", 8)
    if 7001 <= rv <= 8999:
        io.raw(k, "Reserved3", 1)
    if 7004 <= rv <= 10100:
        _ruler_pair(io, k)
    io.f64(k, "HorzMargin")
    io.f64(k, "VertMargin")
    if rv >= 8000:
        io.u8(k, "TextOverflow")
    if rv >= 9000:
        io.points(k, "LinePoints", 2, "d")
        io.i32s(k, "Extents", 4)


def _polyline(io, k, rv):
    n = io.count(k, "PointCount", "PolylinePoints", 8)
    io.points(k, "PolylinePoints", n, "d" if rv >= 8006 else "i")
    io.u8(k, "PolylineClosed")
    if rv >= 8000:
        io.u8(k, "AutoSize")


def _text(io, k, rv):
    io.wstr(k, "Text")
    if rv >= 8006:
        io.wstr(k, "RichText")
        io.u8(k, "EnableFormatting")
    io.u8(k, "BorderShape")
    io.group(k, "Font", font)
    for key in ("AutoSize", "ReadOnly", "TextAlignment", "TextLayout"):
        io.u8(k, key)
    if rv >= 8000:
        io.u8(k, "WordWrap")
        io.f64(k, "HorzMargin")
        io.f64(k, "VertMargin")
        io.u8(k, "TextOverflow")
    if 8000 <= rv <= 10100:
        _ruler_pair(io, k)
    if rv >= 8002:
        io.f64(k, "BorderRotate")
    if rv >= 9025:
        io.f64(k, "TextOffsetX")
        io.f64(k, "TextOffsetY")


def _angle(io, k, rv):
    if rv < 8005:
        if io.reading:
            io.fail(UNEXPECTED)
        return  # a writer may build such a record to see a reader refuse it
    io.group(k, "Font", font)
    io.wstr(k, "LabelText")
    io.i32(k, "LabelSetting")
    io.u8(k, "AngleMode")
    io.points(k, "AnglePoints", 3, "i")
    for key in ("PosX", "PosY", "Width", "Height", "LastRotation"):
        io.f64(k, key)
    io.i32s(k, "Extents", 4)
    if rv >= 10210:
        io.f64(k, "CachedAngle")


KIND_FIELDS = (_image, _shape, _line, _polyline, _text, _angle)


def check_record_version(rv):
    """The message a reader raises for a record version, or None."""
    if 11451 <= rv <= 50000:
        return UNSUPPORTED
    if not 6400 <= rv <= VERSION:
        return CORRUPTED
    return None


def record(io, d, block_version):
    """One layer record (block version 6400 and later)."""
    if not io.reading:
        d = io.fill(d, {"RecordVersion": block_version, **record_defaults(d.get("Kind", IMAGE), d)})

    def body(io):
        rv = io.i32(d, "RecordVersion")
        if io.reading and check_record_version(rv):
            io.fail(check_record_version(rv))
        kind = io.i32(d, "Kind")
        if io.reading and not 0 <= kind < len(KIND_FIELDS):
            io.fail(f"{CORRUPTED}: layer kind {kind}")
        io.raw(d, "Identifier", 16)
        io.i32(d, "Width")
        io.i32(d, "Height")
        io.u8(d, "Visible")
        io.u8(d, "VisibleBox")
        io.u8(d, "Selectable")
        io.i32(d, "Transparency")
        io.f64(d, "Opacity")
        if rv >= 8003:
            io.f64(d, "FillOpacity")
        io.i32(d, "PosX")
        io.i32(d, "PosY")
        io.i32s(d, "DrawnRect", 4)
        io.u8(d, "Cropped")
        io.u8(d, "Locked")
        io.u8(d, "Operation")
        io.blob(d, "UserData", "UserDataLength")
        io.wstr(d, "Name")
        if rv >= 10100:
            io.wstr(d, "Hint")
        if rv >= 10000:
            io.wstr(d, "URL")
        io.u8(d, "IsMask")
        if rv >= 8003:
            io.u8(d, "MaskInverted")
        io.u8(d, "DrawOuter")
        io.f64(d, "Rotate")
        io.f64(d, "RotateCenterX")
        io.f64(d, "RotateCenterY")
        if rv >= 9000:
            io.u8(d, "Flip")
        io.i32(d, "AlphaEdgeFeathering")
        io.u8(d, "Selected")
        io.i32(d, "GroupIndex")
        io.u8(d, "AspectRatioLocked")
        io.u8(d, "AntiAlias")
        io.f64(d, "PreferredAspectRatio")
        if rv >= 7001:
            io.i32(d, "Tag")
        for key in ("BorderColor", "BorderWidth", "FillColor", "FillColor2"):
            io.i32(d, key)
        io.u8(d, "FillGradient")  # as stored: below 10000 the reader translates it
        # offsets are doubles from 10101 on, int32 before
        io.group(d, "SoftShadow", lambda io, e: soft_shadow(io, e, rv >= 10101))
        if rv >= 9010:
            io.group(d, "InnerGlow", lambda io, e: soft_shadow(io, e, rv >= 10101))
        if rv >= 10000:
            io.i32(d, "TextBorderWidth")
            io.i32(d, "TextBorderColor")
            io.u8(d, "TextBorderLineJoin")
            io.i32(d, "TextFillTransparency1")
            io.i32(d, "TextFillTransparency2")
            io.i32(d, "TextFillColor2")
            io.u8(d, "TextFillGradient")
        if rv >= 10101:
            io.u8(d, "RulerMode")
            io.u8(d, "RulerUnits")
        if rv >= 11310:
            io.u8(d, "SizingFlags")
        if rv >= 11450:
            io.f64(d, "ModificationTime")
        io.group(d, "KindFields", lambda io, k: KIND_FIELDS[kind](io, k, rv))

    io.framed(d, "RecordLength", body, extra=4)
    return d


# ---------------------------------------------------------------- legacy records


def legacy_code(code):
    """The storage code a legacy picture of a block with this compression code
    is written with, when it is a raw block; None for an image file."""
    if code in (1, 10001):
        return bitmap.STORAGE_ZLIB
    if code in (bitmap.STORAGE_ZLIB, bitmap.STORAGE_RAW):
        return code
    return None


_EXTENTS = {"png": png_extent, "jpeg": jpeg_extent, "bmp": bmp_extent}


def _legacy_picture(io, e, block_code):
    code = legacy_code(block_code)
    if io.reading:
        kind = sniff(io.buf[io.pos : io.pos + 8])
        if code is None and kind in _EXTENTS:
            end = _EXTENTS[kind](io.buf, io.pos, io.end)
            e["PictureCode"] = block_code
            io.raw(e, "PictureFile", end - io.pos)
            e["PictureInfo"] = file_info(e["PictureFile"])
            return
        if code is None and block_code in (8, 10008):
            code = bitmap.STORAGE_ZLIB  # the platform codec setting turns these into -1
        if code is None:
            io.fail(f"cannot tell where a picture of file type {block_code} ends")
        e["PictureCode"] = code
        picture(io, e, code)
    else:
        chosen = e.get("PictureCode")
        if chosen is None:
            chosen = block_code if code is None else code
        picture(io, e, chosen)


def _legacy_defaults(e):
    d = record_defaults(IMAGE, {"KindFields": e})
    flat = {k: v for k, v in d.items() if k != "KindFields"}
    flat.update(d["KindFields"])
    del flat["HasPixels"], flat["PictureCode"]
    return flat


def _legacy_records(io, d, n, bv):
    code = d["Compression"]
    pending = []
    ends = []

    def rec(io, e):
        if not io.reading:
            if "KindFields" in e:  # a record of a newer block: its fields in one level
                e = dict({k: v for k, v in e.items() if k != "KindFields"}, **e["KindFields"])
            e = io.fill(e, _legacy_defaults(e))
        io.u8(e, "Visible")
        io.u8(e, "VisibleBox")
        io.i32(e, "Transparency")
        if bv >= 7:
            io.f64(e, "Opacity")
        io.i32(e, "PosX")
        io.i32(e, "PosY")
        io.u8(e, "Cropped")
        io.u8(e, "Locked")
        io.u8(e, "MagnifierEnabled")
        io.f64(e, "MagnifierRate")
        io.u8(e, "MagnifierShape")
        if bv >= 3:
            io.u8(e, "MagnifierSource")
        io.u8(e, "Operation")
        io.i32(e, "Width")
        io.i32(e, "Height")
        if bv >= 3:
            io.u8(e, "ImageResampleFilter")
            io.u8(e, "ImageUseResampleFilter")
            io.astr(e, "Name")
            io.blob(e, "UserData", "UserDataLength")
            io.u8(e, "IsMask")
        if bv >= 4:
            io.u8(e, "Selectable")
        if bv >= 6:
            io.u8(e, "DrawOuter")
        if bv >= 8:
            io.i32(e, "AlphaEdgeFeathering")
        if bv >= 9:
            io.f64(e, "RotateCenterX")
            io.f64(e, "RotateCenterY")
            io.f64(e, "Rotate")
            io.i32(e, "GroupIndex")
            io.u8(e, "Selected")
        if io.reading:
            at = io.pos
            pos = io.i32(e, "PicturePosition1") + io.i32(e, "PicturePosition2")
            if not 0 <= pos < io.end:
                io.pos = at
                io.fail(f"picture position {pos} lies outside the stream")
            sub = type(io)(io.buf, pos, io.end)
            sub.path = io.path + ["Picture"]
            _legacy_picture(sub, e, code)
            ends.append(sub.pos)
        else:
            # The two words sum to the picture's stream position: the first is
            # the position of the pair, the second the distance from there.
            pending.append((io.pos, e))
            io.out += bytes(8)

    io.items(d, "Layers", n, rec)
    if io.reading:
        io.pos = max([io.pos] + ends)
    else:
        for at, e in pending:
            io.patch_i32(at, at)
            io.patch_i32(at + 4, io.pos - at)
            _legacy_picture(io, e, code)


# ---------------------------------------------------------------- the block


def _header_defaults(d):
    return {
        "Magic": MAGIC.decode(),
        "Version": VERSION,
        "Compression": bitmap.STORAGE_ZLIB,
        "Width": 0,
        "Height": 0,
        "Description": "",
        "BackgroundFlag": 1,
        "ThumbnailFlag": 1 if "Thumbnail" in d else 0,
        "Layers": [],
    }


def block(io, d):
    if not io.reading:
        d = io.fill(d, _header_defaults(d))
    io.magic(d, "Magic", MAGIC)
    v = io.i32(d, "Version")
    if io.reading and v <= 0:
        io.fail(f"block version {v} is not positive")
    io.i32(d, "Compression")
    n = io.count(d, "LayerCount", "Layers", 1)
    if v >= 7000:
        io.i32(d, "Width")
        io.i32(d, "Height")
        io.wstr(d, "Description")
        if v >= 8002:
            io.u8(d, "BackgroundFlag")
        if io.u8(d, "ThumbnailFlag") == 1:
            if v >= 7003:
                io.framed(d, "ThumbnailLength", lambda s: s.rest(d, "Thumbnail"), extra=4)
            elif io.reading:
                io.raw(d, "Thumbnail", png_extent(io.buf, io.pos, io.end) - io.pos)
            else:
                io.rest(d, "Thumbnail")
            if io.reading:
                d["ThumbnailInfo"] = file_info(d["Thumbnail"])
    if v >= 6400:
        io.items(d, "Layers", n, lambda io, e: record(io, e, v))
    else:
        _legacy_records(io, d, n, v)
    return d


def parse_layers(data):
    """The fields of a layer block that fills `data` (a layered file)."""
    return parse_all(block, data, "layer block")


def write_layers(d, version=None, base=0):
    """The bytes of a layer block. version, when given, is the version of the
    block and of every record; otherwise records without a RecordVersion take
    d["Version"]. base is the stream position the block starts at (legacy
    picture positions count from the stream's start)."""
    if version is not None:
        recs = d.get("Layers", [])
        if version >= 6400:
            recs = [dict(r, RecordVersion=version) for r in recs]
        d = dict(d, Version=version, Layers=recs)
    return write_all(block, d, base=base)
