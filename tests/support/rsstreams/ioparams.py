"""The I/O parameters stream "RSIOPARAMSMAGIC".

The magic as a counted text, the version, then the items of the table below,
each present only when the stream's version v passes the item's test. The
table is one row per item: its number, the test on v, and its fields as
(name, encoding) pairs. Callers wrap the stream in zlib; `parse_ioparams`
takes the plain bytes (`inflate_exact` unwraps).
"""

import copy

from .codec import StreamError, parse_all, write_all

MAGIC = "RSIOPARAMSMAGIC"
VERSION = 103
DICOM_LIST_VERSION = 3
MAX_DICOM_DEPTH = 64


def _always(v):
    return True


def _above(n):
    return lambda v: v > n


class Enc:
    """How one field is stored: a function (io, d, key, v) and the value a
    field of this kind holds when a writer is not given one."""

    def __init__(self, fn, default):
        self.fn, self.default = fn, default


def _num(method, default):
    return Enc(lambda io, d, key, v: getattr(io, method)(d, key), default)


I32, U8, F64 = _num("i32", 0), _num("u8", 0), _num("f64", 0.0)
TEXT = _num("astr", "")  # int32 byte count, then Windows-1252 bytes
WTEXT = _num("wstr", "")  # int32 character count, then UTF-16 code units
RGB = _num("rgb", [0, 0, 0])
BYTES = Enc(lambda io, d, key, v: io.blob(d, key), b"")
# int32 before version 2, one byte in versions 0 and 1
FILETYPE = Enc(lambda io, d, key, v: (io.u8 if v <= 1 else io.i32)(d, key), 0)
# a double; streams before version 45 hold an int32 there
DELAY = Enc(lambda io, d, key, v: (io.i32 if v < 45 else io.f64)(d, key), 0.0)
ICO_SIZES = Enc(lambda io, d, key, v: io.points(d, key, 32, "i"), [[0, 0]] * 32)
ICO_BITCOUNT = Enc(lambda io, d, key, v: io.i32s(d, key, 32), [0] * 32)


def _run8(io, d, key, v):
    io.raw(d, key, 8)


RUN8 = Enc(_run8, bytes(8))


def _seq(io, d, key, n, method):
    """n texts read or written with io.<method>."""
    if io.reading:
        d[key] = [getattr(io, method)({}, f"{key}[{i}]") for i in range(n)]
    else:
        for t in io.get(d, key):
            getattr(io, method)({"t": t}, "t")


def _texts(io, d, key, v):
    _seq(io, d, key, io.count(d, key + "Count", key, 4), "astr")


def _codec_info(io, d, key, v):
    if not io.reading and len(io.get(d, key)) != 3:
        io.fail(f"{key} holds three texts")
    _seq(io, d, key, 3, "wstr")


TEXTS = Enc(_texts, [])
CODEC_INFO = Enc(_codec_info, ["", "", ""])


def _colormap(io, d, key, v):
    io.rgbs(d, key, io.count(d, "ColorMapCount", key, 3))


COLORMAP = Enc(_colormap, [])


def _marker_list(io, m):
    if io.u8(m, "Lead") != 0 and io.reading:
        io.fail("a marker list starts with a zero byte")

    def marker(io, e):
        io.u8(e, "Code")
        io.blob(e, "Data", "Length")

    io.items(m, "Markers", io.count(m, "Count", "Markers", 5), marker)


def _iptc_list(io, m):
    if io.i32(m, "Lead") != 0 and io.reading:
        io.fail("an IPTC list starts with an int32 0")

    def rec(io, e):
        io.i32(e, "Record")
        io.i32(e, "Dataset")
        io.blob(e, "Data", "Length")

    io.items(m, "Records", io.count(m, "Count", "Records", 12), rec)


def dicom_list(io, m, depth=0):
    """A DICOM tag list: version byte (0 ends it), count, elements, each with
    its nested lists."""
    if depth > MAX_DICOM_DEPTH:
        io.fail(f"DICOM tag lists nested deeper than {MAX_DICOM_DEPTH}")
    if not io.reading:
        m = io.fill(m, {"Version": DICOM_LIST_VERSION, "Elements": []})
    lv = io.u8(m, "Version")
    if lv == 0:
        return

    def element(io, e):
        if not io.reading:
            e = io.fill(e, {"VR": 0, "Value": b"", "Nested": []})
        io.u16(e, "Group")
        io.u16(e, "Element")
        io.u8(e, "VR")
        io.raw(e, "Reserved1", 3)
        io.raw(e, "Reserved2", 4)
        n = io.count(e, "Length", "Value", 1)
        io.raw(e, "Reserved3", 4)
        io.raw(e, "Value", n)
        if lv >= 3:
            k = io.count(e, "NestedCount", "Nested", 1)
        elif lv == 2:
            k = io.u8(e if io.reading else {"NestedCount": len(e["Nested"])}, "NestedCount")
        else:
            k = 0
        io.items(e, "Nested", k, lambda io, s: dicom_list(io, s, depth + 1))

    io.items(m, "Elements", io.count(m, "Count", "Elements", 20), element)


def _group(fn):
    return lambda io, d, key, v: io.group(d, key, fn)


MARKERS = Enc(_group(_marker_list), {"Lead": 0, "Markers": []})
IPTC = Enc(_group(_iptc_list), {"Lead": 0, "Records": []})
DICOM = Enc(_group(dicom_list), {"Version": DICOM_LIST_VERSION, "Elements": []})


def _annot(io, d, key, v):
    """int32 length, then an object block; a reader parses a non-empty one
    into <key>Block, a writer given only <key>Block writes that."""
    from . import objects  # object blocks hold parameter streams of their own

    if not io.reading and not d.get(key) and d.get(key + "Block"):
        d = dict(d, **{key: objects.write_objects(d[key + "Block"])})
    io.blob(d, key)
    if io.reading and d[key]:
        try:
            d[key + "Block"] = objects.parse_objects(d[key])
        except StreamError as e:
            io.fail(f"{key}: {e}")


ANNOT = Enc(_annot, b"")


# (item, test on v, [(field, encoding), ...])
ITEMS = [
    (3, _above(50), [("Dictionary", WTEXT)]),
    (4, _above(42), [("EXIF", BYTES)]),
    (5, _always, [("FileName", TEXT)]),
    (6, _always, [("FileType", FILETYPE)]),
    (7, _always, [("BitsPerSample", I32), ("SamplesPerPixel", I32), ("Width", I32), ("Height", I32)]),
    (8, _above(99), [("RequestedWidth", I32), ("RequestedHeight", I32), ("UseRequestedSize", U8)]),
    (9, _always, [("DpiX", I32), ("DpiY", I32)]),
    (10, _always, [("ColorMap", COLORMAP)]),
    (11, _above(24), [("ImageIndex", I32), ("ImageCount", I32), ("GetThumbnail", U8)]),
    (12, _above(79), [("ReadMetadata", U8)]),
    (13, _above(37), [("EnableAdjustOrientation", U8)]),
    (14, _above(43), [("BMP_NoFileHeader", U8)]),
    (15, _always, [("TIFF_Compression", U8), ("TIFF_ImageIndex", I32), ("TIFF_Photometric", U8),
                   ("TIFF_PlanarConfig", I32)]),
    (16, _above(46), [("TIFF_NewSubfileType", I32)]),
    (17, _always, [("TIFF_XPos", I32), ("TIFF_YPos", I32)]),
    (18, _always, [("TIFF_DocumentName", TEXT), ("TIFF_ImageDescription", TEXT), ("TIFF_PageName", TEXT)]),
    (19, _always, [("TIFF_PageNumber", I32), ("TIFF_PageCount", I32)]),
    (20, _above(3), [("TIFF_ImageCount", I32)]),
    (21, _above(5), [("TIFF_Orientation", I32)]),
    (22, _above(9), [("TIFF_JPEGQuality", I32)]),
    (23, _above(15), [("TIFF_JPEGColorSpace", U8)]),
    (24, _above(25), [("TIFF_FillOrder", I32)]),
    (25, _above(29), [("TIFF_ZIPCompression", I32)]),
    (26, _above(30), [("TIFF_SubIndex", I32)]),
    (27, _above(31), [("TIFF_ByteOrder", U8)]),
    (28, _above(39), [("TIFF_GetTile", I32)]),
    (29, _above(45), [("TIFF_StripCount", I32)]),
    (30, _above(50), [("TIFF_BigTIFF", U8)]),
    (31, _above(89), [("TIFF_NormalizeFloat", U8)]),
    (32, _above(49), [("TIFF_PhotoshopImageResources", BYTES), ("TIFF_PhotoshopImageSourceData", BYTES)]),
    (33, _always, [("GIF_Version", TEXT)]),
    (34, _always, [("GIF_ImageIndex", I32), ("GIF_XPos", I32), ("GIF_YPos", I32), ("GIF_DelayTime", I32)]),
    (35, _always, [("GIF_FlagTranspColor", U8), ("GIF_TranspColor", RGB), ("GIF_Interlaced", U8)]),
    (36, _always, [("GIF_ScreenWidth", I32), ("GIF_ScreenHeight", I32), ("GIF_Background", RGB),
                   ("GIF_AspectRatio", I32)]),
    (37, _above(3), [("GIF_ImageCount", I32)]),
    (38, _above(8), [("GIF_Comments", TEXTS)]),
    (39, _above(11), [("GIF_Disposal", U8)]),
    (40, _above(48), [("GIF_RawLoad", U8)]),
    (41, _always, [("JPEG_ColorSpace", U8), ("JPEG_Quality", I32), ("JPEG_DCTMethod", U8),
                   ("JPEG_OptimalHuffman", U8), ("JPEG_Smooth", I32), ("JPEG_Progressive", U8)]),
    ("41a", _above(0), [("JPEG_Scale", U8)]),
    (42, _above(3), [("JPEG_MarkerList", MARKERS)]),
    (43, _above(6), [("OriginalWidth", I32), ("OriginalHeight", I32)]),
    (44, _above(19), [("JPEG_EnableAdjustOrientation", U8), ("JPEG_GetExifThumbnail", U8)]),
    (45, _above(38), [("JPEG_ChromaSubsampling", U8)]),
    (46, _above(7), [("J2000_ColorSpace", U8), ("J2000_Rate", F64), ("J2000_ReservedFlag", U8)]),
    (47, _above(82), [("J2000_ReservedInt1", I32), ("J2000_ReservedInt2", I32), ("J2000_Reduction", I32),
                      ("J2000_ReservedDouble", F64)]),
    (48, _always, [("PCX_Version", I32)]),
    (49, _always, [("PCX_Compression", U8), ("BMP_Version", U8), ("BMP_Compression", U8)]),
    (50, _above(27), [("BMP_HandleTransparency", U8)]),
    (51, _above(0), [("ICO_ImageIndex", I32)]),
    ("51v0", lambda v: v == 0, [("ICO_Version0Bytes", RUN8)]),
    (52, _above(2), [("ICO_Background", RGB)]),
    (53, _above(10), [("ICO_Sizes", ICO_SIZES), ("ICO_BitCount", ICO_BITCOUNT)]),
    (54, _above(86), [("ICO_PNGCompressed", U8)]),
    (55, _above(0), [("CUR_ImageIndex", I32), ("CUR_XHotSpot", I32), ("CUR_YHotSpot", I32)]),
    ("55v0", lambda v: v == 0, [("CUR_Version0Bytes", RUN8)]),
    (56, _above(2), [("CUR_Background", RGB)]),
    (57, _always, [("PNG_Interlaced", U8), ("PNG_Background", RGB), ("PNG_Filter", U8),
                   ("PNG_Compression", I32)]),
    (58, _above(22), [("PNG_TextKeys", TEXTS), ("PNG_TextValues", TEXTS)]),
    (59, _above(36), [("DICOM_Tags", DICOM)]),
    (60, _above(47), [("DICOM_ReservedDouble", F64), ("DICOM_Range", U8)]),
    (61, _above(49), [("DICOM_Compression", U8), ("DICOM_JPEGQuality", I32), ("DICOM_J2000Rate", F64)]),
    (63, _above(51), [("DICOM_RescaleIntercept", F64), ("DICOM_RescaleSlope", F64)]),
    (64, _above(61), [("DICOM_WindowCenter", F64), ("DICOM_WindowWidth", F64)]),
    (65, _above(90), [("DICOM_PixelData", U8)]),
    (66, _above(26), [("PSD_LoadLayers", U8)]),
    (67, _above(33), [("PSD_ReplaceLayers", U8)]),
    (68, _above(35), [("PSD_ReservedFlag", U8)]),
    (69, _above(50), [("PSD_LargeDocument", U8), ("PSD_Text", TEXT)]),
    (70, _above(75), [("PSD_UseMergedImage", U8)]),
    (71, _above(40), [("WIC_Quality", F64), ("WIC_ReservedFlag", U8)]),
    (72, _above(2), [("TGA_XPos", I32), ("TGA_YPos", I32), ("TGA_Compressed", U8), ("TGA_Descriptor", TEXT),
                     ("TGA_Author", TEXT), ("TGA_Date", F64), ("TGA_ImageName", TEXT), ("TGA_Background", RGB),
                     ("TGA_AspectRatio", F64), ("TGA_Gamma", F64), ("TGA_GrayLevel", U8)]),
    (73, _above(3), [("IPTC_Info", IPTC)]),
    (74, _above(4), [("PXM_Comments", TEXTS)]),
    (75, _above(5), [("AVI_FrameCount", I32)]),
    (76, _above(5), [("AVI_FrameDelayTime", DELAY)]),
    (77, _above(13), [("PS_PaperWidth", I32), ("PS_PaperHeight", I32), ("PS_Compression", U8),
                      ("PS_Title", TEXT)]),
    (78, _above(13), [("PDF_PaperWidth", I32), ("PDF_PaperHeight", I32)]),
    (79, _above(75), [("PDF_PaperMargin", I32)]),
    (80, _above(13), [("PDF_Compression", U8)]),
    (81, _above(100), [(k, WTEXT) for k in ("PDF_Title", "PDF_Author", "PDF_Subject", "PDF_Keywords",
                                             "PDF_Creator", "PDF_Producer", "PDF_CreationDate", "PDF_ModDate")]),
    ("81old", lambda v: 14 < v <= 100, [(k, TEXT) for k in ("PDF_Title", "PDF_Author", "PDF_Subject",
                                                              "PDF_Keywords", "PDF_Creator", "PDF_Producer")]),
    (82, _above(17), [("DCX_ImageIndex", I32)]),
    (83, _above(50), [("RastrumAnnot", ANNOT)]),
    (84, _above(16), [("InputICCProfile", BYTES), ("OutputICCProfile", BYTES)]),
    (85, _above(32), [("ReserveICCProfile", BYTES)]),
    (86, _above(17), [("RAW_HalfSize", U8), ("RAW_D1", F64)]),
    (87, _above(75), [("RAW_D2", F64)]),
    (88, _above(17), [("RAW_D3", F64)]),
    (89, _above(75), [("RAW_F1", U8), ("RAW_F2", U8)]),
    (90, _above(17), [("RAW_D4", F64), ("RAW_D5", F64)]),
    (91, _above(75), [("RAW_Interpolation", U8)]),
    (92, _above(17), [("RAW_QuickInterpolate", U8), ("RAW_UseAutoWB", U8), ("RAW_UseCameraWB", U8),
                      ("RAW_F3", U8)]),
    (93, _above(79), [("RAW_F4", U8), ("RAW_GetEmbeddedJpeg", U8), ("RAW_M1", F64), ("RAW_M2", F64),
                      ("RAW_M3", F64), ("RAW_M4", F64)]),
    (94, _above(90), [("RAW_EmbeddedJpegMinWidth", I32), ("RAW_EmbeddedJpegMinHeight", I32),
                      ("RAW_EmbeddedJpegLoading", U8)]),
    (95, _above(17), [("RAW_Camera", TEXT), ("RAW_GetExifThumbnail", U8)]),
    (96, _above(21), [("RAW_AutoAdjustColors", U8)]),
    (97, _above(34), [("RAW_ExtraText", TEXT)]),
    (98, _above(102), [("RAW_F5", U8)]),
    (99, _above(20), [("Video_FrameCount", I32)]),
    (100, _above(20), [("Video_FrameDelayTime", DELAY)]),
    (101, _above(22), [("Reserved_Flag1", U8), ("Reserved_Flag2", U8), ("Reserved_Int1", I32),
                       ("Reserved_Int2", I32)]),
    (102, _above(41), [("Reserved_LastFlag", U8)]),
    (103, _above(69), [("RSN_Compression", I32), ("RSN_Description", WTEXT), ("RSN_LayerCount", I32),
                       ("RSN_Version", I32), ("FitsThumbnailSize", U8)]),
    (104, _above(80), [("RSN_IncludeBackground", U8)]),
    (105, _above(69), [("SVG_ImageCompression", I32)]),
    (106, _above(81), [("WIC_CodecInfo", CODEC_INFO)]),
]  # fmt: skip


def defaults():
    """Every field at its empty value: zero numbers, empty texts, lists and
    byte runs, black colours."""
    d = {"Magic": MAGIC, "Version": VERSION}
    for _, _, fields in ITEMS:
        for key, enc in fields:
            d[key] = copy.deepcopy(enc.default)
    return d


def stream(io, d, check_magic=True):
    if not io.reading:
        d = io.fill(d, defaults())
    if io.reading:
        with io.enter("Magic"):
            at = io.pos
            magic = io.astr(d, "Magic")
            if check_magic and magic != MAGIC:
                io.pos = at
                io.fail(f"the stream does not start with the text {MAGIC!r}")
    else:
        io.astr(d, "Magic")
    v = io.i32(d, "Version")
    for _, test, fields in ITEMS:
        if test(v):
            for key, enc in fields:
                enc.fn(io, d, key, v)
    return d


def parse_ioparams(data, check_magic=True):
    """The fields of one parameters stream that fills `data` (not zlib-wrapped)."""
    return parse_all(stream, data, "parameters stream", check_magic=check_magic)


def write_ioparams(d, version=None):
    """The bytes of a parameters stream of version d["Version"] (103 unless
    given); fields d lacks are written empty."""
    if version is not None:
        d = dict(d, Version=version)
    return write_all(stream, d)
