"""Field-by-field reading and writing of little-endian stream bytes.

Every format of this package is described once, as a function over an `io`
object that is either a `Reader` or a `Writer`. Both offer the same methods:
`io.i32(d, "Width")` reads an int32 into d["Width"] on a Reader and writes
d["Width"] on a Writer, and returns the value in both cases. A format function
therefore reads and writes the same fields in the same order by construction;
the self-test checks the byte offsets against the layout tables separately.

A Reader checks every count, length and offset against the bytes left before
it takes them and raises `StreamError` naming the field path and the offset.
"""

import codecs
import struct
import zlib

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

# Inflating stops with an error past this many bytes (a stream built for a test
# never comes near it; a zlib bomb does).
INFLATE_LIMIT = 1 << 30


class StreamError(ValueError):
    """A stream that does not follow its layout."""


# ---------------------------------------------------------------- 8-bit text
#
# 8-bit text in the library's streams is Windows-1252; the five bytes that code
# page leaves undefined (81, 8D, 8F, 90, 9D) stand for the C1 controls of the
# same value, so every byte string survives a round trip.


def _cp1252_decode_error(err):
    bad = err.object[err.start : err.end]
    return "".join(chr(b) for b in bad), err.end


def _cp1252_encode_error(err):
    out = bytearray()
    for ch in err.object[err.start : err.end]:
        out.append(ord(ch) if ord(ch) in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else ord("?"))
    return bytes(out), err.end


codecs.register_error("rsstreams-cp1252-decode", _cp1252_decode_error)
codecs.register_error("rsstreams-cp1252-encode", _cp1252_encode_error)


def text8_decode(raw):
    return bytes(raw).decode("cp1252", errors="rsstreams-cp1252-decode")


def text8_encode(text):
    return text.encode("cp1252", errors="rsstreams-cp1252-encode")


def wide_decode(raw):
    # Unpaired surrogates are kept as they are, so nothing is lost.
    return bytes(raw).decode("utf-16-le", errors="surrogatepass")


def wide_encode(text):
    return text.encode("utf-16-le", errors="surrogatepass")


# ---------------------------------------------------------------- zlib


def inflate_exact(data, what):
    """Inflates one complete zlib stream that must fill `data` exactly."""
    d = zlib.decompressobj()
    try:
        out = d.decompress(bytes(data), INFLATE_LIMIT)
    except zlib.error as e:
        raise StreamError(f"{what}: not a valid zlib stream ({e})") from None
    if d.unconsumed_tail:
        raise StreamError(f"{what}: inflates to more than {INFLATE_LIMIT} bytes")
    if not d.eof:
        raise StreamError(f"{what}: the zlib stream is cut short")
    if d.unused_data:
        raise StreamError(f"{what}: {len(d.unused_data)} bytes follow the end of the zlib stream")
    return out


def deflate(data, level=-1):
    """A zlib stream (RFC 1950 header) at zlib's default level unless told."""
    return zlib.compress(bytes(data), level)


# ---------------------------------------------------------------- embedded files
#
# Some streams hold an image file with no length in front of it; its end is
# found from the file's own structure.


def sniff(data):
    """'png', 'jpeg', 'bmp' or 'unknown' from the first bytes."""
    b = bytes(data[:8])
    if b.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if b.startswith(b"\xff\xd8"):
        return "jpeg"
    if b.startswith(b"BM"):
        return "bmp"
    return "unknown"


def png_extent(buf, pos, end):
    """Offset just past the IEND chunk of the PNG file at pos."""
    if bytes(buf[pos : pos + 8]) != b"\x89PNG\r\n\x1a\n":
        raise StreamError(f"no PNG signature at offset {pos}")
    p = pos + 8
    while True:
        if p + 12 > end:
            raise StreamError(f"PNG at offset {pos} ends before its IEND chunk")
        length = struct.unpack_from(">I", buf, p)[0]
        kind = bytes(buf[p + 4 : p + 8])
        if length > end - p - 12:
            raise StreamError(f"PNG chunk {kind!r} at offset {p} is longer than the bytes left")
        p += 12 + length
        if kind == b"IEND":
            return p


def bmp_extent(buf, pos, end):
    """Offset past the BMP file at pos, from the size in its file header."""
    if pos + 14 > end or bytes(buf[pos : pos + 2]) != b"BM":
        raise StreamError(f"no BMP file header at offset {pos}")
    size = struct.unpack_from("<I", buf, pos + 2)[0]
    if size < 14 or size > end - pos:
        raise StreamError(f"BMP at offset {pos} gives a file size of {size}, {end - pos} bytes left")
    return pos + size


def jpeg_extent(buf, pos, end):
    """Offset past the EOI marker of the JPEG file at pos."""
    if bytes(buf[pos : pos + 2]) != b"\xff\xd8":
        raise StreamError(f"no JPEG start marker at offset {pos}")
    p = pos + 2
    while True:
        while p < end and buf[p] == 0xFF and p + 1 < end and buf[p + 1] == 0xFF:
            p += 1  # fill bytes
        if p + 2 > end or buf[p] != 0xFF:
            raise StreamError(f"JPEG at offset {pos} has no marker at offset {p}")
        marker = buf[p + 1]
        p += 2
        if marker == 0xD9:
            return p
        if marker == 0x01 or 0xD0 <= marker <= 0xD7:
            continue
        if p + 2 > end:
            raise StreamError(f"JPEG at offset {pos} ends inside a segment")
        length = struct.unpack_from(">H", buf, p)[0]
        if length < 2 or length > end - p:
            raise StreamError(f"JPEG segment at offset {p} is longer than the bytes left")
        p += length
        if marker == 0xDA:
            # Entropy-coded data runs to the next marker that is neither a
            # stuffed zero nor a restart marker.
            while True:
                if p + 1 >= end:
                    raise StreamError(f"JPEG at offset {pos} ends inside its scan data")
                if buf[p] == 0xFF and buf[p + 1] != 0 and not 0xD0 <= buf[p + 1] <= 0xD7:
                    break
                p += 1


def image_size(data):
    """(kind, width, height) of a PNG, JPEG or BMP file; width and height are
    None where the header does not give them."""
    kind = sniff(data)
    b = bytes(data)
    if kind == "png" and len(b) >= 24 and b[12:16] == b"IHDR":
        w, h = struct.unpack_from(">II", b, 16)
        return kind, w, h
    if kind == "bmp" and len(b) >= 26:
        header = struct.unpack_from("<I", b, 14)[0]
        if header == 12:
            w, h = struct.unpack_from("<HH", b, 18)
        else:
            w, h = struct.unpack_from("<ii", b, 18)
        return kind, w, abs(h)
    if kind == "jpeg":
        p = 2
        while p + 9 <= len(b) and b[p] == 0xFF:
            marker = b[p + 1]
            length = struct.unpack_from(">H", b, p + 2)[0]
            if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
                h, w = struct.unpack_from(">HH", b, p + 5)
                return kind, w, h
            p += 2 + length
    return kind, None, None


def file_info(data):
    """What an embedded image file is: kind, length, width and height."""
    kind, w, h = image_size(data)
    return {"Kind": kind, "Length": len(data), "Width": w, "Height": h}


# ---------------------------------------------------------------- the two directions


class _Base:
    def __init__(self, path):
        self.path = [path] if path else []

    def where(self):
        return ".".join(self.path).replace(".[", "[") or "stream"

    def fail(self, message):
        raise StreamError(f"{self.where()}: {message}")

    def enter(self, name):
        return _PathScope(self, name)


class _PathScope:
    def __init__(self, io, name):
        self.io, self.name = io, name

    def __enter__(self):
        self.io.path.append(self.name)

    def __exit__(self, *exc):
        self.io.path.pop()


class Reader(_Base):
    """Reads fields from buf[start:end] into dicts."""

    reading = True

    def __init__(self, buf, start=0, end=None, path=""):
        super().__init__(path)
        self.buf = memoryview(bytes(buf)) if not isinstance(buf, memoryview) else buf
        self.pos = start
        self.end = len(self.buf) if end is None else end

    def left(self):
        return self.end - self.pos

    def fail(self, message):
        raise StreamError(f"{self.where()}: {message} (offset {self.pos})")

    def take(self, n, key):
        if n < 0:
            self.fail(f"{key}: negative length {n}")
        if n > self.end - self.pos:
            self.fail(f"{key} needs {n} bytes, {self.end - self.pos} left")
        out = bytes(self.buf[self.pos : self.pos + n])
        self.pos += n
        return out

    def _num(self, d, key, fmt, size):
        d[key] = struct.unpack("<" + fmt, self.take(size, key))[0]
        return d[key]

    # Writers fill missing fields from defaults; a reader starts from nothing.
    def fill(self, d, defaults):
        return d

    def u8(self, d, key):
        return self._num(d, key, "B", 1)

    def u16(self, d, key):
        return self._num(d, key, "H", 2)

    def i32(self, d, key):
        return self._num(d, key, "i", 4)

    def f64(self, d, key):
        return self._num(d, key, "d", 8)

    def flag01(self, d, key):
        """A byte that must be 0 or 1."""
        v = self.u8(d, key)
        if v not in (0, 1):
            self.pos -= 1
            self.fail(f"{key} is {v}, not 0 or 1")
        return v

    def i32s(self, d, key, n):
        self.need_items(n, 4, key)
        d[key] = list(struct.unpack(f"<{n}i", self.take(4 * n, key)))
        return d[key]

    def points(self, d, key, n, fmt):
        """n points of two numbers each ('i' for int32, 'd' for double)."""
        size = struct.calcsize("<" + fmt)
        self.need_items(n, 2 * size, key)
        flat = struct.unpack(f"<{2 * n}{fmt}", self.take(2 * size * n, key))
        d[key] = [[flat[2 * i], flat[2 * i + 1]] for i in range(n)]
        return d[key]

    def rgb(self, d, key):
        d[key] = list(self.take(3, key))  # blue, green, red
        return d[key]

    def rgbs(self, d, key, n):
        self.need_items(n, 3, key)
        raw = self.take(3 * n, key)
        d[key] = [list(raw[3 * i : 3 * i + 3]) for i in range(n)]
        return d[key]

    def raw(self, d, key, n):
        d[key] = self.take(n, key)
        return d[key]

    def rest(self, d, key):
        return self.raw(d, key, self.end - self.pos)

    def magic(self, d, key, expected):
        got = self.take(len(expected), key)
        if got != expected:
            self.pos -= len(expected)
            self.fail(f"{key} is {got!r}, expected {expected!r}")
        d[key] = expected.decode("latin-1")
        return d[key]

    def need_items(self, n, size, key):
        if n < 0:
            self.fail(f"{key}: negative count {n}")
        if n * size > self.end - self.pos:
            self.fail(f"{key}: {n} items of at least {size} bytes need {n * size} bytes, {self.end - self.pos} left")

    def _length(self, key, size):
        """An int32 count of items of at least `size` bytes, checked against
        the bytes left after it."""
        n = struct.unpack("<i", self.take(4, key))[0]
        if n < 0 or n * size > self.end - self.pos:
            self.pos -= 4
            self.fail(f"{key}: count {n} of items of at least {size} bytes, {self.end - self.pos - 4} bytes left")
        return n

    def count(self, d, key, list_key, min_size):
        d[key] = self._length(key, min_size)
        return d[key]

    def wstr(self, d, key):
        """int32 count C, then C UTF-16 code units."""
        d[key] = wide_decode(self.take(2 * self._length(key, 2), key))
        return d[key]

    def astr(self, d, key):
        """int32 count n, then n single-byte characters."""
        d[key] = text8_decode(self.take(self._length(key, 1), key))
        return d[key]

    def blob(self, d, key, length_key=None):
        """int32 length L, then L bytes."""
        n = self._length(key, 1)
        if length_key:
            d[length_key] = n
        d[key] = self.take(n, key)
        return d[key]

    def items(self, d, key, n, fn, with_index=False):
        """n dicts, each filled by fn(io, item) (fn(io, item, i) with_index)."""
        out = []
        for i in range(n):
            with self.enter(f"{key}[{i}]"):
                e = {}
                fn(self, e, i) if with_index else fn(self, e)
                out.append(e)
        d[key] = out
        return out

    def group(self, d, key, fn):
        with self.enter(key):
            e = {}
            fn(self, e)
        d[key] = e
        return e

    def framed(self, d, key, fn, extra=0):
        """An int32 length, then a body of (length - extra) bytes that fn must
        fill exactly. extra counts the bytes of the frame before the body
        (4 for a length that counts itself)."""
        n = self.i32(d, key)
        body = n - extra
        if body < 0 or body > self.end - self.pos:
            self.pos -= 4
            self.fail(f"{key} is {n}: a body of {body} bytes, {self.end - self.pos - 4} left")
        sub = Reader(self.buf, self.pos, self.pos + body)
        sub.path = list(self.path)
        fn(sub)
        if sub.pos != sub.end:
            sub.fail(f"{sub.end - sub.pos} bytes left over inside the length given by {key}")
        self.pos = sub.end
        return n


class Writer(_Base):
    """Writes the fields of dicts; fields a dict lacks come from the defaults
    given to `fill`, counts and lengths from the data they count."""

    reading = False

    def __init__(self, path="", base=0):
        super().__init__(path)
        self.out = bytearray()
        self.base = base  # stream position of out[0]

    @property
    def pos(self):
        return self.base + len(self.out)

    def fill(self, d, defaults):
        return merge(defaults, d)

    def get(self, d, key):
        if isinstance(d, list):
            if not 0 <= key < len(d):
                self.fail(f"missing item {key}")
        elif key not in d:
            self.fail(f"missing field {key}")
        return d[key]

    def _num(self, d, key, fmt, lo, hi):
        v = self.get(d, key)
        if fmt != "d":
            v = _as_int(self, key, v)
            if not lo <= v <= hi:
                self.fail(f"{key} = {v} does not fit its field")
        self.out += struct.pack("<" + fmt, v)
        return v

    def u8(self, d, key):
        return self._num(d, key, "B", 0, 255)

    flag01 = u8

    def u16(self, d, key):
        return self._num(d, key, "H", 0, 0xFFFF)

    def i32(self, d, key):
        return self._num(d, key, "i", INT32_MIN, INT32_MAX)

    def f64(self, d, key):
        return self._num(d, key, "d", None, None)

    def i32s(self, d, key, n=None):
        vals = self.get(d, key)
        for i in range(len(vals)):
            self.i32(vals, i)
        return vals

    def points(self, d, key, n, fmt):
        pts = self.get(d, key)
        num = self.f64 if fmt == "d" else self.i32
        for p in pts:
            num(p, 0)
            num(p, 1)
        return pts

    def rgb(self, d, key):
        c = self.get(d, key)
        if len(c) != 3:
            self.fail(f"{key} must be three bytes blue, green, red")
        for i in range(3):
            self.u8(c, i)
        return c

    def rgbs(self, d, key, n=None):
        for c in self.get(d, key):
            self.rgb({"c": c}, "c")
        return d[key]

    def raw(self, d, key, n):
        v = d.get(key)
        if v is None:
            v = bytes(n)  # a missing run of fixed size is zeros
        if len(v) != n:
            self.fail(f"{key} has {len(v)} bytes, its field {n}")
        self.out += v
        return v

    def rest(self, d, key):
        v = self.get(d, key)
        self.out += v
        return v

    def magic(self, d, key, expected):
        v = d.get(key, expected.decode("latin-1"))
        self.out += v.encode("latin-1") if isinstance(v, str) else v
        return v

    def count(self, d, key, list_key, min_size):
        n = len(self.get(d, list_key))
        self.i32({key: n}, key)
        return n

    def wstr(self, d, key):
        raw = wide_encode(self.get(d, key))
        self.i32({key: len(raw) // 2}, key)
        self.out += raw
        return d[key]

    def astr(self, d, key):
        raw = text8_encode(self.get(d, key))
        self.i32({key: len(raw)}, key)
        self.out += raw
        return d[key]

    def blob(self, d, key, length_key=None):
        v = bytes(self.get(d, key))
        self.i32({key: len(v)}, key)
        self.out += v
        return v

    def items(self, d, key, n, fn, with_index=False):
        lst = self.get(d, key)
        for i, e in enumerate(lst):
            with self.enter(f"{key}[{i}]"):
                fn(self, e, i) if with_index else fn(self, e)
        return lst

    def group(self, d, key, fn):
        with self.enter(key):
            fn(self, self.get(d, key))
        return d[key]

    def framed(self, d, key, fn, extra=0):
        sub = Writer(base=self.pos + 4)
        sub.path = list(self.path)
        fn(sub)
        n = len(sub.out) + extra
        self.i32({key: n}, key)
        self.out += sub.out
        return n

    def patch_i32(self, at, value):
        """Overwrites the int32 at stream position `at`."""
        struct.pack_into("<i", self.out, at - self.base, value)


def _as_int(io, key, v):
    if isinstance(v, bool):
        return int(v)
    if isinstance(v, int):
        return v
    if isinstance(v, float) and v == v and abs(v) != float("inf"):
        return int(v)  # truncated, as a rewrite into an older integer field does
    io.fail(f"{key} = {v!r} is not a number")


def soft_shadow(io, e, double_offsets, with_look=True):
    """Soft-shadow settings: enabled, radius, the two offsets (doubles or
    int32), then intensity and colour (blue, green, red) unless left out."""
    io.u8(e, "Enabled")
    io.f64(e, "Radius")
    offset = io.f64 if double_offsets else io.i32
    offset(e, "OffsetX")
    offset(e, "OffsetY")
    if with_look:
        io.i32(e, "Intensity")
        io.rgb(e, "Color")


def merge(defaults, given):
    """A new dict of defaults with given laid over it, nested dicts merged.
    Values are shared, not copied: writers never change what they are given."""
    out = dict(defaults)
    for k, v in given.items():
        if isinstance(v, dict) and isinstance(out.get(k), dict):
            out[k] = merge(out[k], v)
        else:
            out[k] = v
    return out


def parse_all(fn, data, what, **kw):
    """Runs a format function over all of data and checks nothing is left."""
    r = Reader(data, path="")
    d = {}
    fn(r, d, **kw)
    if r.pos != r.end:
        raise StreamError(f"{what}: {r.end - r.pos} bytes follow the end of the block (offset {r.pos})")
    return d


def write_all(fn, d, base=0, **kw):
    w = Writer(base=base)
    fn(w, d, **kw)
    return bytes(w.out)
