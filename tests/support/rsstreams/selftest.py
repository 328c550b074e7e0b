"""Self-check of the stream reader and writer.

Every format and version is written with hand-chosen values and read back;
the bytes are also checked at offsets worked out by hand from the layout
tables, with plain struct calls, so that the shared field descriptions cannot
carry the same mistake into both directions unnoticed. Run directly:
python3 tests/support/rsstreams/selftest.py
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import rsstreams as rs  # noqa: E402
from rsstreams import layers as lay  # noqa: E402
from rsstreams import objects as obj  # noqa: E402
from rsstreams.ioparams import ITEMS  # noqa: E402


def i32(b, at):
    return struct.unpack_from("<i", b, at)[0]


def f64(b, at):
    return struct.unpack_from("<d", b, at)[0]


def contains(test, given, parsed, where="d"):
    """Every field of given is in parsed with the same value (lists and dicts
    compared item by item)."""
    if isinstance(given, dict):
        for k, v in given.items():
            test.assertIn(k, parsed, f"{where}.{k} missing")
            contains(test, v, parsed[k], f"{where}.{k}")
    elif isinstance(given, list):
        test.assertEqual(len(given), len(parsed), where)
        for i, (g, p) in enumerate(zip(given, parsed)):
            contains(test, g, p, f"{where}[{i}]")
    else:
        test.assertEqual(given, parsed, where)


def rows(n, seed):
    return bytes((seed + 7 * i) & 255 for i in range(n))


def wide(text):
    """A wide string as the tables lay it out: int32 count, UTF-16 code units."""
    raw = text.encode("utf-16-le")
    return struct.pack("<i", len(raw) // 2) + raw


def layer_font(f):
    return wide(f["FaceName"]) + struct.pack("<BiiB", f["CharSet"], f["Color"], f["Height"], f["Style"])


def logfontw(height, weight, italic, face):
    return struct.pack("<5i8B", height, 0, 0, 0, weight, italic, 0, 0, 0, 0, 0, 0, 0) + face.encode(
        "utf-16-le"
    ).ljust(64, b"\0")


# ---------------------------------------------------------------- bitmap block


class BitmapBlock(unittest.TestCase):
    def test_row_lengths_follow_the_alignment_rule(self):
        cases = [
            # width, format, alignment, RowLen
            (5, "rs24RGB", 32, 16),
            (1, "rsRGB48", 32, 8),
            (3, "rs32f", 32, 12),
            (1, "rs1g", 32, 4),
            (9, "rs1g", 8, 2),
            (9, "rs1g", 16, 2),
            (17, "rs1g", 16, 4),
            (5, "rs24RGB", 8, 15),
            (5, "rs24RGB", 16, 16),
            (1, "rs24RGB", 64, 8),
            (3, "rs16g", 8, 6),
            (2, "rsCIELab", 32, 8),
        ]
        for w, fmt, a, expected in cases:
            self.assertEqual(rs.row_len(w, fmt, a), expected, (w, fmt, a))

    def test_header_fields_sit_where_the_table_puts_them(self):
        for fmt, n, alpha in (("rs24RGB", 0, False), ("rs8p", 256, True), ("rs8g", 3, True)):
            w, h, a = 5, 3, 16
            r = rs.row_len(w, fmt, a)
            d = {
                "Palette": [[i & 255, (i * 3) & 255, (i * 5) & 255] for i in range(n)],
                "Width": w,
                "Height": h,
                "PixelFormat": rs.FORMAT_CODES[fmt],
                "Full": 1,
                "PaletteUsed": 77,
                "ValueRangeMin": -1.5,
                "ValueRangeMax": 2.25,
                "ChannelOffset": [1, -2, 3, -4],
                "DisplayFlag": 1,
                "Contrast": -9,
                "RowAlignment": a,
                "Rows": rows(h * r, 1),
                "AlphaPresent": int(alpha),
            }
            if alpha:
                d["AlphaRows"] = rows(h * rs.alpha_row_len(w), 2)
                d["AlphaFull"] = 1
            b = rs.write_bitmap(d)
            p = 3 * n
            self.assertEqual(b[:12], b"TRSBITMAPRAW")
            self.assertEqual(i32(b, 12), 0)
            self.assertEqual(i32(b, 16), n)
            if n:
                self.assertEqual(list(b[20 + 3 * (n - 1) : 23 + 3 * (n - 1)]), d["Palette"][-1])
            self.assertEqual((i32(b, 20 + p), i32(b, 24 + p)), (w, h))
            self.assertEqual((b[28 + p], b[29 + p]), (rs.FORMAT_CODES[fmt], 1))
            self.assertEqual(i32(b, 30 + p), 77)
            self.assertEqual((f64(b, 34 + p), f64(b, 42 + p)), (-1.5, 2.25))
            self.assertEqual([i32(b, 50 + p + 4 * k) for k in range(4)], [1, -2, 3, -4])
            self.assertEqual((b[66 + p], i32(b, 67 + p), i32(b, 71 + p)), (1, -9, a))
            self.assertEqual(b[75 + p : 75 + p + h * r], d["Rows"])
            self.assertEqual(b[75 + p + h * r], int(alpha))
            size = 3 * n + h * r + 76
            if alpha:
                ar = h * rs.alpha_row_len(w)
                self.assertEqual(b[76 + p + h * r : 76 + p + h * r + ar], d["AlphaRows"])
                self.assertEqual(b[-1], 1)
                size += ar + 1
            self.assertEqual(len(b), size)
            self.assertEqual(rs.block_size(w, h, fmt, a, n, alpha), size)
            contains(self, d, rs.parse_bitmap(b))

    def test_sizes_of_the_small_examples(self):
        self.assertEqual(len(rs.write_bitmap({"Width": 3, "Height": 2, "PixelFormat": 5})), 100)
        d = {"Width": 2, "Height": 2, "PixelFormat": 2, "Palette": [[0, 0, 0]] * 256, "AlphaPresent": 1}
        self.assertEqual(len(rs.write_bitmap(d)), 861)

    def test_every_format_round_trips_plain_and_compressed(self):
        for code in range(len(rs.FORMATS)):
            for a in (8, 16, 32):
                d = {"Width": 7, "Height": 3, "PixelFormat": code, "RowAlignment": a}
                d["Rows"] = rows(3 * rs.row_len(7, code, a), code)
                for storage in (-1, -2):
                    stored = rs.write_stored(d, storage)
                    if storage == -1:
                        self.assertEqual(stored[:2], b"\x78\x9c")
                        self.assertEqual(zlib.decompress(stored), rs.write_bitmap(d))
                    contains(self, d, rs.parse_stored(stored, storage))

    def test_bad_blocks_are_refused(self):
        good = rs.write_bitmap({"Width": 2, "Height": 2, "PixelFormat": 5})
        n = 0

        def patched(at, fmt, value):
            b = bytearray(good)
            struct.pack_into(fmt, b, at, value)
            return bytes(b)

        cases = [
            (b"TRSBITMAPRAX" + good[12:], "Magic"),
            (patched(12, "<i", -1), "negative block version"),
            (patched(20 + n, "<i", -2), "negative size"),
            (patched(28 + n, "<B", 11), "pixel format code 11"),
            (patched(71 + n, "<i", 0), "RowAlignment 0"),
            (patched(71 + n, "<i", 12), "RowAlignment 12"),
            (patched(16, "<i", 1000), "count 1000"),
            (good[:-1], "needs 1 bytes"),
            (good + b"\0", "1 bytes follow"),
            (patched(75 + 16, "<B", 2), "AlphaPresent is 2"),
        ]
        for data, message in cases:
            with self.assertRaises(rs.StreamError, msg=message) as cm:
                rs.parse_bitmap(data)
            self.assertIn(message, str(cm.exception))


# ---------------------------------------------------------------- layer block


def rich_layers(version):
    """One record of each kind with values that differ from the defaults."""
    bm = {"Width": 2, "Height": 2, "PixelFormat": 5, "Rows": rows(16, 3), "AlphaPresent": 1, "AlphaRows": rows(8, 4)}
    font = {"FaceName": "Tahoma", "CharSet": 2, "Color": 0x123456, "Height": -13, "Style": 5}
    common = {
        "Identifier": bytes(range(16)),
        "Width": 40,
        "Height": 30,
        "Visible": 0,
        "Transparency": 200,
        "Opacity": 0.5,
        "FillOpacity": 0.25,
        "PosX": -7,
        "PosY": 9,
        "DrawnRect": [1, 2, 3, 4],
        "Locked": 1,
        "Operation": 3,
        "UserData": b"\x01\x02\x03",
        "Name": "Ebene \u00e4",
        "Hint": "hint",
        "URL": "http://x",
        "MaskInverted": 1,
        "Rotate": 12.5,
        "Flip": 1,
        "GroupIndex": 4,
        "PreferredAspectRatio": 1.25,
        "Tag": -3,
        "FillGradient": 7,
        "SoftShadow": {"Enabled": 1, "Radius": 4.5, "OffsetX": 2, "OffsetY": -3, "Intensity": 80, "Color": [1, 2, 3]},
        "InnerGlow": {"Enabled": 1, "Radius": 1.5, "OffsetX": 1, "OffsetY": 1, "Intensity": 20, "Color": [9, 8, 7]},
        "TextBorderWidth": 2,
        "TextFillGradient": 1,
        "RulerMode": 2,
        "RulerUnits": 3,
        "SizingFlags": 5,
        "ModificationTime": 45000.5,
    }
    records = [
        {"Kind": 0, "KindFields": {"MagnifierEnabled": 1, "MagnifierRate": 3.0, "MagnifierPadding1": b"\x07" * 7,
                                   "MagnifierPadding2": b"\x06" * 6, "HasPixels": 1, "PictureCode": -1, "Bitmap": bm}},
        {"Kind": 1, "KindFields": {"Shape": 3, "ShapeModifier": 17}},
        {"Kind": 2, "KindFields": {"LabelFont": font, "LabelText": "len", "LineCurve": 0.5, "HorzMargin": 1.5,
                                   "TextOverflow": 1, "LinePoints": [[1.5, 2.5], [30.0, 4.0]], "Extents": [1, 2, 3, 4]}},
        {"Kind": 3, "KindFields": {"PolylinePoints": [[10, 20], [500, 1000], [0, 0]], "PolylineClosed": 1,
                                   "AutoSize": 0}},
        {"Kind": 4, "KindFields": {"Text": "a\r\nb", "RichText": "{rtf}", "EnableFormatting": 1, "Font": font,
                                   "WordWrap": 0, "VertMargin": 2.0, "BorderRotate": 30.0,
                                   "TextOffsetX": 1.0, "TextOffsetY": -1.0}},
    ]  # fmt: skip
    # runs of the line and text fields that only some versions hold
    line, text = records[2]["KindFields"], records[4]["KindFields"]
    if version < 9000:
        line.update(Reserved1=b"\x11" * 8, Reserved2=b"\x22" * 8, Reserved3=b"\x33")
    if version <= 10100:
        line.update(RulerFlag=1, RulerUnits=2)
        text.update(RulerFlag=1, RulerUnits=4)
    if version >= 8005:
        records.append(
            {"Kind": 5, "KindFields": {"Font": font, "LabelText": "%s deg", "LabelSetting": 3, "AngleMode": 1,
                                       "AnglePoints": [[1, 2], [3, 4], [5, 6]], "PosX": 1.5, "Width": 12.0,
                                       "LastRotation": 15.0, "Extents": [4, 3, 2, 1], "CachedAngle": 45.0}}
        )  # fmt: skip
    for r in records:
        r.update(common)
    return {"Compression": -1, "Width": 640, "Height": 480, "Description": "desc", "BackgroundFlag": 1,
            "Layers": records}  # fmt: skip


# Fields each record holds only from some record version on (name: first version).
GATED = {
    "FillOpacity": 8003,
    "MaskInverted": 8003,
    "Hint": 10100,
    "URL": 10000,
    "Flip": 9000,
    "Tag": 7001,
    "InnerGlow": 9010,
    "TextBorderWidth": 10000,
    "RulerMode": 10101,
    "SizingFlags": 11310,
    "ModificationTime": 11450,
}


class LayerBlock(unittest.TestCase):
    def test_every_version_round_trips(self):
        for v in lay.VERSIONS:
            d = rich_layers(v)
            b = rs.write_layers(d, version=v)
            p = rs.parse_layers(b)
            self.assertEqual(rs.write_layers(p), b, v)
            self.assertEqual(p["LayerCount"], len(d["Layers"]))
            for rec in p["Layers"]:
                self.assertEqual(rec["RecordVersion"], v)
                for key, first in GATED.items():
                    self.assertEqual(key in rec, v >= first, (v, key))
            newest = v == lay.VERSION
            if newest:
                contains(self, d, p)
            text = p["Layers"][4]["KindFields"]
            self.assertEqual("RichText" in text, v >= 8006)
            self.assertEqual("TextOffsetX" in text, v >= 9025)
            self.assertEqual(("RulerFlag" in text), 8000 <= v <= 10100)
            line = p["Layers"][2]["KindFields"]
            self.assertEqual("LinePoints" in line, v >= 9000)
            self.assertEqual(("Reserved1", "Reserved2", "Reserved3") <= tuple(line), False)
            self.assertEqual(["Reserved1" in line, "Reserved2" in line, "Reserved3" in line],
                             [v <= 7001, v < 9000, 7001 <= v <= 8999])  # fmt: skip

    def test_header_and_image_record_offsets(self):
        d = {"Description": "", "Layers": [rich_layers(lay.VERSION)["Layers"][0]]}
        d["Layers"][0].update(Name="", Hint="", URL="", UserData=b"")
        d["Layers"][0]["KindFields"]["PictureCode"] = -2
        b = rs.write_layers(d)
        self.assertEqual(b[:13], b"RASTRUMLAYERS")
        self.assertEqual((i32(b, 13), i32(b, 17), i32(b, 21)), (11450, -1, 1))
        s = 25 + 4 + 4 + 4 + 1 + 1  # width, height, empty description, background and thumbnail flags
        self.assertEqual((b[37], b[38]), (1, 0))
        self.assertEqual(i32(b, s), len(b) - s)  # the record length counts itself
        self.assertEqual((i32(b, s + 4), i32(b, s + 8)), (11450, 0))
        self.assertEqual(b[s + 12 : s + 28], bytes(range(16)))
        self.assertEqual((i32(b, s + 28), i32(b, s + 32)), (40, 30))
        self.assertEqual((b[s + 36], i32(b, s + 39), f64(b, s + 43)), (0, 200, 0.5))
        self.assertEqual(f64(b, s + 51), 0.25)  # FillOpacity
        self.assertEqual((i32(b, s + 59), i32(b, s + 63), i32(b, s + 79)), (-7, 9, 4))
        self.assertEqual((b[s + 84], b[s + 85]), (1, 3))  # Locked, Operation
        self.assertEqual(b[s + 103], 1)  # MaskInverted
        self.assertEqual((f64(b, s + 105), b[s + 129]), (12.5, 1))  # Rotate, Flip
        self.assertEqual((i32(b, s + 135), f64(b, s + 141), i32(b, s + 149)), (4, 1.25, -3))
        self.assertEqual(b[s + 169], 7)  # FillGradient
        self.assertEqual((b[s + 170], f64(b, s + 171), f64(b, s + 179), f64(b, s + 187)), (1, 4.5, 2.0, -3.0))
        self.assertEqual((i32(b, s + 195), list(b[s + 199 : s + 202])), (80, [1, 2, 3]))
        self.assertEqual((f64(b, s + 203), list(b[s + 231 : s + 234])), (1.5, [9, 8, 7]))  # inner glow
        self.assertEqual((i32(b, s + 234), b[s + 255]), (2, 1))  # text styling
        self.assertEqual((b[s + 256], b[s + 257], b[s + 258]), (2, 3, 5))
        self.assertEqual(f64(b, s + 259), 45000.5)
        self.assertEqual((b[s + 267], b[s + 268 : s + 275], f64(b, s + 275)), (1, b"\x07" * 7, 3.0))
        self.assertEqual((b[s + 283], b[s + 284], b[s + 285 : s + 291]), (0, 1, b"\x06" * 6))
        self.assertEqual((b[s + 291], b[s + 293], i32(b, s + 294)), (9, 1, -2))
        self.assertEqual(i32(b, s + 298), len(b) - s - 302)
        self.assertEqual(b[s + 302 : s + 314], b"TRSBITMAPRAW")

    def test_kind_fields_byte_for_byte(self):
        d = rich_layers(lay.VERSION)
        b = rs.write_layers(d)
        font = d["Layers"][2]["KindFields"]["LabelFont"]
        p = struct.pack
        expected = [
            p("<B7sdBB6sBBBi", 1, b"\x07" * 7, 3.0, 0, 1, b"\x06" * 6, 9, 0, 1, -1),
            p("<Bi", 3, 17),
            p("<iii", 0, 1, 0xFFFFFF) + layer_font(font) + wide("len") + p("<4BiBBd", 2, 2, 4, 0, 20, 0, 0, 0.5)
            + p("<ddB4d4i", 1.5, 0.0, 1, 1.5, 2.5, 30.0, 4.0, 1, 2, 3, 4),
            p("<i6dBB", 3, 10, 20, 500, 1000, 0, 0, 1, 0),
            wide("a\r\nb") + wide("{rtf}") + p("<BB", 1, 4) + layer_font(font) + p("<4BBddBddd", 0, 0, 0, 0, 0, 0.0,
                                                                                    2.0, 0, 30.0, 1.0, -1.0),
            layer_font(font) + wide("%s deg") + p("<iB6i5d4id", 3, 1, 1, 2, 3, 4, 5, 6, 1.5, 0.0, 12.0, 100.0, 15.0,
                                                  4, 3, 2, 1, 45.0),
        ]  # fmt: skip
        # The common fields of these records: 267 bytes with everything empty,
        # plus 3 bytes of user data and the three texts.
        names = wide("Ebene \u00e4") + wide("hint") + wide("http://x")
        common = 267 + 3 + len(names) - 12
        at = 25 + 4 + 4 + len(wide("desc")) + 2
        for kind, fields in enumerate(expected):
            n = i32(b, at)
            self.assertEqual(b[at + 86 : at + 93 + len(names)], p("<i", 3) + b"\x01\x02\x03" + names, kind)
            if kind == 0:
                self.assertEqual(b[at + common : at + common + len(fields)], fields)
                pic = at + common + len(fields)
                self.assertEqual(i32(b, pic), n - common - len(fields) - 4)
                self.assertEqual(zlib.decompress(b[pic + 4 : at + n]), rs.write_bitmap(d["Layers"][0]["KindFields"]["Bitmap"]))
            else:
                self.assertEqual(b[at + common : at + n], fields, kind)
            at += n
        self.assertEqual(at, len(b))

    def test_record_of_version_8000_lacks_the_later_fields(self):
        d = {"Version": 8000, "Layers": [{"Kind": 0, "PosX": 5, "Tag": 6, "FillGradient": 8}]}
        b = rs.write_layers(d)
        s = 25 + 13  # no background flag before 8002
        self.assertEqual(i32(b, s), 207)  # no pixels: the record ends after the picture code
        self.assertEqual(i32(b, s + 51), 5)  # PosX straight after Opacity
        self.assertEqual(b[s + 87], 0)  # DrawOuter straight after IsMask
        self.assertEqual(i32(b, s + 131), 6)  # Tag
        self.assertEqual(b[s + 151], 8)  # FillGradient as stored
        self.assertEqual(struct.unpack_from("<ii", b, s + 161), (0, 0))  # int32 shadow offsets
        self.assertEqual((b[s + 202], i32(b, s + 203)), (0, -1))  # has-pixels, picture code

    def test_line_record_of_version_7001_has_all_three_reserved_runs(self):
        d = rich_layers(7001)
        d["Layers"] = [d["Layers"][2]]
        d["Layers"][0].update(UserData=b"", Name="")
        b = rs.write_layers(d, version=7001)
        s = 25 + 4 + 4 + 4 + 2 * 4 + 1  # description "desc"; no background flag before 8002
        k = s + 176
        self.assertEqual(i32(b, k + 12), 6)  # face name "Tahoma"
        self.assertEqual(b[k + 16 : k + 28].decode("utf-16-le"), "Tahoma")
        label = k + 28 + 10
        self.assertEqual(b[label + 4 : label + 10].decode("utf-16-le"), "len")
        r = label + 10 + 4 + 4 + 2
        self.assertEqual((b[r : r + 8], b[r + 8 : r + 16], b[r + 16 : r + 17]), (b"\x11" * 8, b"\x22" * 8, b"\x33"))
        self.assertEqual(f64(b, r + 17), 1.5)  # HorzMargin; no ruler pair before 7004
        self.assertEqual(i32(b, s), r + 33 - s)

    def test_polyline_points_change_width_at_8006(self):
        for v, fmt, size in ((8005, "<ii", 8), (8006, "<dd", 16)):
            d = {"Version": v, "Layers": [{"Kind": 3, "KindFields": {"PolylinePoints": [[10, 20], [30, 40]]}}]}
            b = rs.write_layers(d)
            rec = 25 + 14
            k = rec + i32(b, rec) - (4 + 2 * size + 2)
            self.assertEqual(i32(b, k), 2)
            self.assertEqual(struct.unpack_from(fmt, b, k + 4 + size), (30, 40))

    def test_legacy_records_point_at_their_pictures(self):
        bm = {"Width": 1, "Height": 1, "PixelFormat": 5}
        for v in lay.LEGACY_VERSIONS:
            d = {"Version": v, "Compression": -2, "Layers": [{"Name": "ab", "PosX": 3, "Bitmap": bm},
                                                             {"Rotate": 5.0, "Bitmap": bm}]}  # fmt: skip
            b = rs.write_layers(d)
            p = rs.parse_layers(b)
            self.assertEqual(rs.write_layers(p), b)
            self.assertEqual(p["Layers"][0]["PosX"], 3)
            self.assertEqual("Name" in p["Layers"][0], v >= 3)
            self.assertEqual("Rotate" in p["Layers"][1], v >= 9)
        # version 9, worked out by hand: the pair after the first record sums to
        # the position of its picture's length word.
        pair = 25 + 92
        self.assertEqual(b[25 + 46 : 25 + 52], b"\x02\x00\x00\x00ab")
        pos = i32(b, pair) + i32(b, pair + 4)
        self.assertEqual(b[pos + 4 : pos + 16], b"TRSBITMAPRAW")

    def test_thumbnails_by_version(self):
        png = rs.png_rgba(2, 1, bytes(8))
        for v, counted in ((7000, False), (7003, True), (11450, True)):
            b = rs.write_layers({"Version": v, "Thumbnail": png, "Layers": [{"Kind": 1}]})
            at = 25 + 12 + (1 if v >= 8002 else 0) + 1
            self.assertEqual(b[at - 1], 1)
            if counted:
                self.assertEqual(i32(b, at), 4 + len(png))
                at += 4
            self.assertEqual(b[at : at + len(png)], png)
            p = rs.parse_layers(b)
            self.assertEqual((p["Thumbnail"], p["ThumbnailInfo"]["Width"]), (png, 2))

    def test_file_coded_pictures_run_to_the_end_of_their_record(self):
        png = rs.png_rgba(3, 2, bytes(24))
        d = {"Compression": 8, "Layers": [{"Kind": 0, "KindFields": {"PictureCode": 8, "PictureFile": png}},
                                          {"Kind": 1}]}  # fmt: skip
        p = rs.parse_layers(rs.write_layers(d))
        self.assertEqual(p["Layers"][0]["KindFields"]["PictureFile"], png)
        self.assertEqual(p["Layers"][0]["KindFields"]["PictureInfo"]["Kind"], "png")

    def test_bad_blocks_are_refused(self):
        base = rs.write_layers({"Layers": [{"Kind": 1}, {"Kind": 4}]})
        rec = 25 + 14

        def patched(at, value):
            b = bytearray(base)
            struct.pack_into("<i", b, at, value)
            return bytes(b)

        cases = [
            (b"RASTRUMLAYERX" + base[13:], "Magic"),
            (patched(13, 0), "block version 0"),
            (patched(rec + 4, 11451), lay.UNSUPPORTED),
            (patched(rec + 4, 50000), lay.UNSUPPORTED),
            (patched(rec + 4, 50001), lay.CORRUPTED),
            (patched(rec + 4, 6399), lay.CORRUPTED),
            (patched(rec + 8, 6), "layer kind 6"),
            (patched(rec, i32(base, rec) + 1), "left over"),
            (patched(rec, 100000), "RecordLength is 100000"),
            (patched(21, 3), "Layers[2]"),
            (base[:-3], "a body of"),
        ]
        b = rs.write_layers({"Version": 8004, "Layers": [{"Kind": 5}]})
        cases.append((b, lay.UNEXPECTED))
        for data, message in cases:
            with self.assertRaises(rs.StreamError, msg=message) as cm:
                rs.parse_layers(data)
            self.assertIn(message, str(cm.exception))


# ---------------------------------------------------------------- parameters stream


def rich_params():
    d = {
        "Dictionary": "{}",
        "EXIF": b"II*\x00\x08\x00\x00\x00",
        "FileName": "a.png",
        "FileType": 8,
        "Width": 640,
        "DpiX": 72,
        "ColorMap": [[1, 2, 3], [4, 5, 6]],
        "TIFF_PageName": "page \u00e9",
        "GIF_Comments": ["one", "two"],
        "JPEG_Quality": 90,
        "JPEG_MarkerList": {"Lead": 0, "Markers": [{"Code": 0xE1, "Data": b"Exif"}]},
        "ICO_Sizes": [[i, i + 1] for i in range(32)],
        "PNG_TextKeys": ["k"],
        "DICOM_Tags": {"Version": 3, "Elements": [
            {"Group": 0x10, "Element": 0x20, "VR": 5, "Value": b"abc", "Nested": [
                {"Version": 3, "Elements": [{"Group": 1, "Element": 2, "Value": b"", "Nested": []}]}]}]},
        "IPTC_Info": {"Lead": 0, "Records": [{"Record": 2, "Dataset": 5, "Data": b"title"}]},
        "AVI_FrameDelayTime": 40.0,
        "Video_FrameDelayTime": 33.0,
        "PDF_Title": "title",
        "PDF_ModDate": "mod",
        "InputICCProfile": b"icc",
        "RAW_F5": 1,
        "RSN_Compression": -1,
        "RSN_Description": "layers",
        "RSN_LayerCount": 2,
        "RSN_Version": 11450,
        "FitsThumbnailSize": 1,
        "SVG_ImageCompression": 9,
        "ImageIndex": 3,
        "ImageCount": 4,
        "GetThumbnail": 1,
        "ReadMetadata": 1,
        "BMP_NoFileHeader": 1,
        "TIFF_Compression": 5,
        "TIFF_ImageIndex": 6,
        "TIFF_Photometric": 2,
        "TIFF_PlanarConfig": 7,
        "WIC_CodecInfo": ["a", "b", "c"],
        "RastrumAnnotBlock": {"Objects": [{"Kind": 2}]},
    }  # fmt: skip
    return d


class ParametersStream(unittest.TestCase):
    def test_every_version_round_trips(self):
        for v in range(0, 104):
            b = rs.write_ioparams(rich_params(), version=v)
            p = rs.parse_ioparams(b)
            self.assertEqual(rs.write_ioparams(p), b, v)
            for item, test, fields in ITEMS:
                for key, _ in fields:
                    if key.startswith("PDF_") and key in ("PDF_Title", "PDF_ModDate"):
                        continue
                    self.assertEqual(key in p, test(v) or any(k == key and t(v) for _, t, f in ITEMS for k, _ in f),
                                     (v, item, key))  # fmt: skip
            self.assertEqual("PDF_Title" in p, v > 14)
            self.assertEqual("PDF_ModDate" in p, v > 100)
        p = rs.parse_ioparams(rs.write_ioparams(rich_params()))
        expected = rich_params()
        del expected["RastrumAnnotBlock"]
        contains(self, expected, p)
        self.assertEqual(p["RastrumAnnotBlock"]["Objects"][0]["Kind"], 2)

    def test_start_of_the_stream(self):
        b = rs.write_ioparams(rich_params())
        self.assertEqual(b[:23], b"\x0f\x00\x00\x00RSIOPARAMSMAGIC\x67\x00\x00\x00")
        self.assertEqual((i32(b, 23), b[27:31].decode("utf-16-le")), (2, "{}"))
        self.assertEqual((i32(b, 31), b[35:43]), (8, b"II*\x00\x08\x00\x00\x00"))
        self.assertEqual((i32(b, 43), b[47:52]), (5, b"a.png"))
        self.assertEqual((i32(b, 52), i32(b, 64), i32(b, 81)), (8, 640, 72))  # FileType, Width, DpiX
        self.assertEqual((i32(b, 89), b[93:99]), (2, bytes([1, 2, 3, 4, 5, 6])))  # ColorMap
        self.assertEqual(
            b[99:121],
            struct.pack("<iiBBBBBiBi", 3, 4, 1, 1, 0, 1, 5, 6, 2, 7),  # items 11 to 15
        )
        tail = (
            struct.pack("<i", -1) + wide("layers") + struct.pack("<iiBBi", 2, 11450, 1, 0, 9)  # items 103 to 105
            + b"".join(wide(c) for c in "abc")  # item 106
        )  # fmt: skip
        self.assertEqual(b[-len(tail) :], tail)

    def test_version_dependent_widths(self):
        def size(v):
            return len(rs.write_ioparams({}, version=v))

        # v1 adds JPEG_Scale (1) and trades the two 8-byte runs of v0 for
        # ICO_ImageIndex (4) and the three cursor int32 (12).
        self.assertEqual(size(1) - size(0), 1)
        # v45 widens both delay times from int32 to double.
        self.assertEqual(size(45) - size(44), 8)
        # v101 trades six empty 8-bit PDF texts for eight empty wide ones.
        self.assertEqual(size(101) - size(100), 8)
        b0 = rs.write_ioparams({"FileType": 7}, version=0)
        self.assertEqual(b0[23 + 4 : 23 + 5], b"\x07")  # FileType is one byte after the empty FileName

    def test_dicom_lists_by_list_version(self):
        from rsstreams.codec import Reader, Writer
        from rsstreams.ioparams import dicom_list

        for lv, tail in ((1, b""), (2, b"\x00"), (3, b"\x00\x00\x00\x00")):
            m = {"Version": lv, "Elements": [{"Group": 0x28, "Element": 0x10, "VR": 9, "Value": b"xy", "Nested": []}]}
            w = Writer()
            dicom_list(w, m)
            b = bytes(w.out)
            self.assertEqual(b[:5], bytes([lv]) + struct.pack("<i", 1))
            self.assertEqual(struct.unpack_from("<HHB", b, 5), (0x28, 0x10, 9))
            self.assertEqual(i32(b, 5 + 12), 2)  # value length after 3 + 4 meaningless bytes
            self.assertEqual(b[5 + 20 :], b"xy" + tail)
            r = Reader(b)
            p = {}
            dicom_list(r, p)
            self.assertEqual((r.pos, p["Elements"][0]["Value"]), (len(b), b"xy"))
        r = Reader(b"\x00")
        dicom_list(r, {})
        self.assertEqual(r.pos, 1)

    def test_bad_streams_are_refused(self):
        good = rs.write_ioparams({})
        cases = [
            (struct.pack("<i", 15) + b"RSIOPARAMSMAGIX" + good[19:], "does not start with"),
            (good[:-1], "needs"),
            (good + b"\0", "1 bytes follow"),
            (good[:23] + struct.pack("<i", -1) + good[27:], "count -1"),
        ]
        for data, message in cases:
            with self.assertRaises(rs.StreamError, msg=message) as cm:
                rs.parse_ioparams(data)
            self.assertIn(message, str(cm.exception))
        d = rs.parse_ioparams(struct.pack("<i", 15) + b"XXXXXXXXXXXXXXX" + good[19:], check_magic=False)
        self.assertEqual(d["Magic"], "XXXXXXXXXXXXXXX")


# ---------------------------------------------------------------- object block


def rich_objects(version=obj.VERSION):
    png = rs.png_rgba(2, 2, bytes(range(16)))
    font = dict(obj.logfont_defaults(-21), lfWeight=700, lfItalic=1, lfCharSet=0, lfFaceName="Verdana")
    cf = {"RefCount": 2, "FontName": "Courier", "FontHeight": -12, "FontStyle": 3, "FontColor": 0x10203,
          "BackgroundColor": 0x40506, "BackgroundBrushStyle": 0, "ParagraphAlignment": 2}  # fmt: skip
    common = {"X1": 1, "Y1": 2, "X2": 30, "Y2": 40, "KeepAspectRatio": 1, "BlendOperation": 2, "LayerIndex": 1,
              "GroupIndex": 7, "Shadow": {"Enabled": 1, "Radius": 2.5, "OffsetX": -1, "OffsetY": 4, "Intensity": 50,
              "Color": [7, 8, 9]}, "Name": "n\u00e9", "Tag": 11, "PenColor": 0x0000FF, "PenStyle": 2, "PenWidth": 3,
              "BrushColor": 0x00FF00, "BrushStyle": 0, "Flags": 31, "Transparency": 128, "Highlighted": 1,
              "TextQuality": 4, "UserData": b"ud", "Editable": 0}  # fmt: skip
    objs = [
        {"Kind": 1, "StartShape": 1, "EndShape": 2, "ShapeWidth": 12, "ShapeLength": 24},
        {"Kind": 2},
        {"Kind": 3},
        {"Kind": 4, "ArcStart": 0.5, "ArcEnd": 1.5},
        {"Kind": 5, "BitmapIndex": 0, "BitmapBorder": 1, "Text": "pic"},
        {"Kind": 5, "BitmapIndex": 0},
        {"Kind": 6, "TextAlignment": 2, "AutoSize": 1, "Text": "hello", "Font": font,
         "CurvePoints": [[0.0, 0.5], [1.0, 0.5]], "CurveCharSpacing": 3, "CurveStretch": 0, "FlipPlacement": 1},
        {"Kind": 7, "RulerUnit": 3, "RulerType": 1, "Font": font},
        {"Kind": 8, "PolyPoints": [[0, 0], [10, 5], [3, 9]], "PolyMinX": 0, "PolyMaxX": 10, "PolyMaxY": 9,
         "PolyClosed": 1},
        {"Kind": 9, "AnglePoints": [[5, 6], [7, 8], [9, 10]], "Font": font},
        {"Kind": 10, "Text": "ab", "Font": font, "HasIndexes": 1, "CharFormatIndexes": [0, 0], "CharFormats": [cf],
         "PlainText": 0, "LineSpacing": 2, "BorderColor": 5, "BorderStyle": 1, "TextAlignment": 3,
         "FixedLineHeight": 14, "HasBackgroundBitmap": 1, "BitmapIndex": 1, "BitmapBorder": 1,
         "MarginLeft": 1.0, "MarginTop": 2.0, "MarginRight": 3.0, "MarginBottom": 4.0, "TextBackStyle": 1},
        {"Kind": 11, "LabelBrushColor": 0x111111, "LabelBrushStyle": 1, "LabelAtEnd": 0, "LabelShape": 3,
         "StartShape": 2, "Text": "label", "Font": font},
        {"Kind": 0, "Nested": [{"Kind": 2, "X1": 5}, {"Kind": 0, "Nested": [{"Kind": 3}]}]},
        {"Kind": 13},
        {"Kind": 12, "Text": "ext", "Font": font, "HasExtension": 1, "ClassName": "TMyShape",
         "ExtensionData": b"\x01\x02\x03\x04"},
    ]  # fmt: skip
    for o in objs:
        for k, v in common.items():
            o.setdefault(k, v)
    slots = [{"RefCount": 2, "Picture": png}, {"RefCount": 1, "Picture": png}, {"RefCount": 0}]
    if ord("7") <= version <= ord("<"):  # these versions add alpha rows to each picture
        slots[0]["Alpha"], slots[1]["Alpha"] = bytes([255, 0, 128, 64]), bytes(4)
    return {"MeasureScale": 2.5, "Slots": slots, "Objects": objs}


def bmp_slots(d):
    """The slots of d with BMP pictures, as blocks before '3' carry them."""
    bmp = rs.bmp24(2, 2, bytes(12))
    for s in d["Slots"]:
        if s["RefCount"] > 0:
            s["Picture"] = bmp
    return d


def KIND_NAME(kind):
    return obj.KIND_NAMES[kind] if kind < len(obj.KIND_NAMES) else str(kind)


def section(b, n_slots_end):
    return zlib.decompress(b[n_slots_end:])


class ObjectBlock(unittest.TestCase):
    def test_every_version_round_trips(self):
        for v in obj.VERSIONS:
            d = rich_objects(v)
            if v <= ord("2"):
                bmp_slots(d)
            if v < 73:  # the memo's background picture is stored from 73 on
                d["Slots"][1] = {"RefCount": 0}
            b = rs.write_objects(d, version=v)
            p = rs.parse_objects(b)
            self.assertEqual(rs.write_objects(p), b, chr(v))
            self.assertEqual((p["Version"], p["BlockLength"], p["M"]), (v, len(b), len(d["Objects"])))
            self.assertEqual("Alpha" in p["Slots"][0], ord("7") <= v <= ord("<"), chr(v))
            self.assertEqual(p["Slots"][0]["PictureInfo"]["Kind"], "bmp" if v <= ord("2") else "png")
            text = p["Objects"][6]
            self.assertEqual("Handle" in text, v >= 60)
            self.assertEqual("CurveStretch" in text, v >= 87)
            self.assertEqual("lfFaceName" in text["Font"], True)
            self.assertEqual(text["Text"], "hello")
            self.assertEqual("Shadow" in text, v >= 61)
            self.assertEqual("Intensity" in text.get("Shadow", {}), v >= 79)
            memo = p["Objects"][10]
            self.assertEqual("TextBackStyle" in memo, v >= 76)
            self.assertEqual(memo["CharFormatIndexes"], [0, 0])
            if v == obj.VERSION:
                contains(self, rich_objects(), p)

    def test_header_and_slot_offsets(self):
        d = rich_objects()
        b = rs.write_objects(d)
        png = d["Slots"][0]["Picture"]
        self.assertEqual((b[:4], i32(b, 4), f64(b, 8), i32(b, 16)), (b"RSVW", len(b), 2.5, 3))
        self.assertEqual((i32(b, 20), b[24 : 24 + len(png)]), (2, png))
        at = 24 + len(png)
        self.assertEqual((i32(b, at), b[at + 4 : at + 8]), (1, png[:4]))
        at += 4 + len(png)
        self.assertEqual(i32(b, at), 0)  # a slot no object uses holds no picture
        z = zlib.decompressobj()
        plain = z.decompress(b[at + 4 :])
        self.assertEqual((z.eof, z.unused_data, i32(plain, 0)), (True, b"", len(d["Objects"])))

        b1 = rs.write_objects(bmp_slots(rich_objects()), version="1")
        self.assertEqual((b1[:4], i32(b1, 8), i32(b1, 12)), (b"RSV1", 2, 3))  # int32 scale, truncated
        self.assertEqual(b1[20:22], b"BM")

    def test_record_offsets_at_W(self):
        d = {"Objects": [dict(rich_objects()["Objects"][1], Name="", UserData=b"", X1=-5)]}
        b = rs.write_objects(d)
        rec = section(b, 20)[4:]
        self.assertEqual((i32(rec, 0), i32(rec, 4), i32(rec, 16), rec[20]), (0, -5, 40, 2))
        self.assertEqual((rec[21], rec[22], i32(rec, 23), i32(rec, 27)), (1, 2, 1, 7))
        self.assertEqual((rec[31], f64(rec, 32), i32(rec, 40), i32(rec, 44)), (1, 2.5, -1, 4))
        self.assertEqual((i32(rec, 48), list(rec[52:55])), (50, [7, 8, 9]))
        self.assertEqual((i32(rec, 55), i32(rec, 59), i32(rec, 63), rec[67], i32(rec, 68)), (0, 11, 0xFF, 2, 3))
        self.assertEqual((i32(rec, 72), rec[76], rec[77], i32(rec, 78)), (0xFF00, 0, 31, 128))
        self.assertEqual((rec[82], rec[83], i32(rec, 84), rec[88], len(rec)), (1, 4, 0, 0, 89))

    def test_kind_fields_byte_for_byte(self):
        o = rich_objects()["Objects"]
        p = struct.pack
        font = logfontw(-21, 700, 1, "Verdana")
        cases = [
            # object, its fields after the common ones (which end at 88), Editable and what follows it
            (o[6], p("<BB", 2, 1) + wide("hello") + b"\x01" + font + p("<i4diBB", 2, 0.0, 0.5, 1.0, 0.5, 3, 0, 1)
             + b"\x00"),
            (o[11], p("<iBBBBBii", 0x111111, 1, 0, 3, 2, 0, 10, 20) + p("<BB", 0, 0) + wide("label") + b"\x01" + font
             + p("<iB", 0, 0) + b"\x00"),
            (o[8], b"\x00" + p("<i6i4iB", 3, 0, 0, 10, 5, 3, 9, 0, 0, 10, 9, 1)),
            (o[9], b"\x00" + p("<6i", 5, 6, 7, 8, 9, 10) + b"\x01" + font),
            (o[7], b"\x00" + p("<BB", 3, 1) + b"\x01" + font),
            (o[4], p("<iB", 0, 1) + wide("pic") + b"\x00"),
            (o[3], p("<dd", 0.5, 1.5) + b"\x00"),
        ]  # fmt: skip
        for rec, fields in cases:
            one = dict(rec, Name="", UserData=b"")
            if one["Kind"] == 5:
                slots = [{"RefCount": 1, "Picture": rs.png_rgba(1, 1, bytes(4))}]
            else:
                slots = []
            b = rs.write_objects({"Slots": slots, "Objects": [one]})
            start = 20 + sum(4 + len(sl["Picture"]) for sl in slots)
            plain = zlib.decompress(b[start:])
            self.assertEqual(plain[4 + 88 :], fields, KIND_NAME(one["Kind"]))

    def test_fonts_and_character_formats(self):
        o = rich_objects()["Objects"]
        for v, size, unit in (("W", 92, 2), ("T", 60, 1)):
            d = {"Objects": [dict(o[10], Name="", UserData=b"")]}
            b = rs.write_objects(d, version=v)
            s = section(b, 20)[4:]
            # the memo text follows the common fields, which end at 88 ('T' has no GroupIndex)
            start = 88 if v == "W" else 84
            self.assertEqual(i32(s, start), 2)
            text_end = start + 4 + 2 * unit
            self.assertEqual(s[text_end], 1)  # has-font
            f = text_end + 1
            self.assertEqual((i32(s, f), i32(s, f + 16), s[f + 20], s[f + 23]), (-21, 700, 1, 0))
            face = s[f + 28 : f + 28 + 7 * unit]
            self.assertEqual(face.decode("utf-16-le" if unit == 2 else "cp1252"), "Verdana")
            self.assertEqual(s[f + 28 + 7 * unit : f + size], bytes(size - 28 - 7 * unit))
            at = f + size
            self.assertEqual((s[at], i32(s, at + 1), i32(s, at + 5)), (1, 0, 0))  # has-indexes, two indexes
            at += 9
            self.assertEqual(i32(s, at), 1)  # F
            cf = s[at + 4 : at + 4 + 280]
            self.assertEqual((i32(cf, 0), cf[4], cf[5:12]), (2, 7, b"Courier"))
            self.assertEqual(cf[12:260], bytes(248))
            self.assertEqual((i32(cf, 260), cf[264], cf[265:268], i32(cf, 268)), (-12, 3, bytes(3), 0x10203))
            self.assertEqual((i32(cf, 272), cf[276], cf[277], cf[278:280]), (0x40506, 0, 2, bytes(2)))

    def test_old_slot_alpha_rows(self):
        d = rich_objects(ord("7"))
        b = rs.write_objects(d, version="7")
        png = d["Slots"][0]["Picture"]
        at = 20 + 4 + len(png)
        n = i32(b, at)
        self.assertEqual(zlib.decompress(b[at + 4 : at + 4 + n]), bytes([255, 0, 128, 64]))

    def test_bad_blocks_are_refused(self):
        good = rich_objects()
        enc = rs.write_objects(good)

        def build(change):
            d = rich_objects()
            change(d)
            return rs.write_objects(d)

        def nested(n):
            # A kind-0 record whose nested count at offset 88 of the 'W' record
            # (after the user data length) is n, with no records behind it.
            plain = bytearray(zlib.decompress(rs.write_objects({"Objects": [{"Kind": 0}]})[20:]))
            self.assertEqual(i32(plain, 4 + 88), 0)
            struct.pack_into("<i", plain, 4 + 88, n)
            section = zlib.compress(bytes(plain))
            return b"RSVW" + struct.pack("<idi", 20 + len(section), 1.0, 0) + section

        cases = [
            (b"RSVX" + enc[4:], "version character"),
            (b"RSV0" + enc[4:], "version character"),
            (enc[:4] + struct.pack("<i", len(enc) + 1) + enc[8:], "BlockLength"),
            (enc + b"\0", "1 bytes follow"),
            (build(lambda d: d["Slots"][0].update(RefCount=3)), "Slots[0] says 3 objects use it, 2 do"),
            (build(lambda d: d["Objects"][5].update(BitmapIndex=7)), "BitmapIndex 7"),
            (build(lambda d: d["Objects"][10].update(CharFormatIndexes=[0, 1])), "index 1 names no format"),
            (build(lambda d: d["Objects"][10]["CharFormats"][0].update(RefCount=1)), "says 1 characters"),
            (build(lambda d: d["Slots"][2].update(RefCount=-1)), "negative reference count"),
            (nested(100001), "File is corrupt"),
            (nested(-1), "File is corrupt"),
            (nested(100000), "Nested[0]"),  # allowed, but the records are missing
            (build(lambda d: d["Objects"].append({"Kind": 2})), "data of extended class 'TMyShape'"),
        ]
        for data, message in cases:
            with self.assertRaises(rs.StreamError, msg=message) as cm:
                rs.parse_objects(data)
            self.assertIn(message, str(cm.exception))

    def test_registered_extensions_read_their_own_data(self):
        def ext(io, e):
            io.i32(e, "Value")

        d = rich_objects()
        d["Objects"][-1].pop("ExtensionData")
        d["Objects"][-1]["Extension"] = {"Value": 42}
        d["Objects"].append({"Kind": 2})
        b = rs.write_objects(d, extensions={"TMyShape": ext})
        p = rs.parse_objects(b, extensions={"TMyShape": ext})
        self.assertEqual((p["Objects"][-2]["Extension"], p["Objects"][-1]["Kind"]), ({"Value": 42}, 2))


# ---------------------------------------------------------------- combined stream


class CombinedStream(unittest.TestCase):
    def test_offset_word_points_at_the_object_block(self):
        d = {"Layers": rich_layers(lay.VERSION), "Objects": rich_objects()}
        b = rs.write_combined(d)
        off = i32(b, 0)
        self.assertEqual((b[4:17], b[off : off + 4]), (b"RASTRUMLAYERS", b"RSVW"))
        self.assertEqual(len(rs.write_layers(d["Layers"])), off - 4)
        p = rs.parse_combined(b)
        self.assertEqual(p["Offset"], off)
        contains(self, d["Layers"], p["Layers"])
        contains(self, d["Objects"], p["Objects"])
        self.assertEqual(rs.write_combined(p), b)
        self.assertEqual(rs.detect(b), "combined")

    def test_legacy_picture_positions_count_from_the_stream_start(self):
        bm = {"Width": 1, "Height": 1, "PixelFormat": 5}
        d = {"Layers": {"Version": 9, "Compression": -2, "Layers": [{"Bitmap": bm}]}, "Objects": {}}
        b = rs.write_combined(d)
        pair = 4 + 25 + 90  # an empty name
        pos = i32(b, pair) + i32(b, pair + 4)
        self.assertEqual(b[pos + 4 : pos + 16], b"TRSBITMAPRAW")
        self.assertEqual(rs.parse_combined(b)["Layers"]["Layers"][0]["Bitmap"]["Width"], 1)

    def test_bad_streams_are_refused(self):
        b = rs.write_combined({"Layers": {"Layers": [{"Kind": 1}]}, "Objects": {}})
        off = i32(b, 0)
        cases = [
            (b[:3], "too short"),
            (struct.pack("<i", -8) + b[4:], "lies outside"),
            (struct.pack("<i", len(b) + 1) + b[4:], "lies outside"),
            (struct.pack("<i", off - 1) + b[4:], "Layers"),
            (struct.pack("<i", off + 1) + b[4:off] + b"\0" + b[off:], "starts at"),
        ]
        for data, message in cases:
            with self.assertRaises(rs.StreamError, msg=message) as cm:
                rs.parse_combined(data)
            self.assertIn(message, str(cm.exception))


# ---------------------------------------------------------------- damaged streams


class DamagedStreams(unittest.TestCase):
    def test_damage_raises_only_stream_errors(self):
        import random

        bm = {"Width": 3, "Height": 2, "PixelFormat": 2, "Palette": [[1, 2, 3]] * 4, "AlphaPresent": 1}
        samples = [
            (rs.parse_bitmap, rs.write_bitmap(bm)),
            (rs.parse_layers, rs.write_layers(rich_layers(lay.VERSION))),
            (rs.parse_layers, rs.write_layers(rich_layers(8000), version=8000)),
            (rs.parse_layers, rs.write_layers({"Version": 9, "Compression": -2, "Layers": [{"Bitmap": bm}]})),
            (rs.parse_ioparams, rs.write_ioparams(rich_params())),
            (rs.parse_objects, rs.write_objects(rich_objects())),
            (rs.parse_combined, rs.write_combined({"Layers": rich_layers(lay.VERSION), "Objects": rich_objects()})),
        ]
        rnd = random.Random(7)
        for parse, good in samples:
            for _ in range(150):
                b = bytearray(good)
                at = rnd.randrange(len(b))
                how = rnd.randrange(4)
                if how == 0:
                    b[at] ^= 1 << rnd.randrange(8)
                elif how == 1:
                    b[at : at + 4] = rnd.choice([b"\xff\xff\xff\xff", b"\x00\x00\x00\x80", b"\xff\xff\xff\x7f"])
                elif how == 2:
                    del b[at : at + rnd.randint(1, 8)]
                else:
                    del b[at:]
                try:
                    parse(bytes(b))
                except rs.StreamError:
                    pass


# ---------------------------------------------------------------- command line


class CommandLine(unittest.TestCase):
    def run_tool(self, *args):
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        return subprocess.run([sys.executable, "-m", "rsstreams", *args], capture_output=True, text=True, env=env)

    def test_dump_and_build(self):
        import json

        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.rsn")
            with open(src, "wb") as f:
                f.write(rs.write_layers(rich_layers(lay.VERSION)))
            out = self.run_tool("dump", src)
            self.assertEqual(out.returncode, 0, out.stderr)
            j = json.loads(out.stdout)
            self.assertEqual((j["Format"], j["LayerCount"]), ("layers", 6))
            bm = j["Layers"][0]["KindFields"]["Bitmap"]
            self.assertEqual(bm["Rows"]["length"], 16)
            old = os.path.join(tmp, "old.rsn")
            out = self.run_tool("build", "layers", "--from", src, "--version", "8005", "-o", old)
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(old, "rb") as f:
                p = rs.parse_layers(f.read())
            self.assertEqual(p["Version"], 8005)
            self.assertTrue(all(r["RecordVersion"] == 8005 for r in p["Layers"]))
            fields = os.path.join(tmp, "bm.json")
            with open(fields, "w") as f:
                json.dump({"Width": 2, "Height": 1, "PixelFormat": 3, "Rows": {"hex": "0102ffff"}}, f)
            bmp = os.path.join(tmp, "bm.raw")
            out = self.run_tool("build", "bitmap", "--json", fields, "-o", bmp)
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(bmp, "rb") as f:
                self.assertEqual(rs.parse_bitmap(f.read())["Rows"], b"\x01\x02\xff\xff")
            with open(bmp, "wb") as f:
                f.write(zlib.compress(rs.write_ioparams({})))
            out = self.run_tool("dump", bmp)
            self.assertEqual((out.returncode, json.loads(out.stdout)["Zlib"]), (0, True))
            with open(bmp, "wb") as f:
                f.write(b"RASTRUMLAYERS" + bytes(3))
            out = self.run_tool("dump", bmp)
            self.assertEqual(out.returncode, 1)
            self.assertIn("rsstreams:", out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=1)
