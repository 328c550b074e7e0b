// The object block "RSV" and the tests for it and for the combined stream.
//
// Every field of an object record goes through one TRecordIO call, in order,
// whether it is written or read; the version character gates what older
// records hold. A block is read whole into memory (its length is checked
// against the stream first); the compressed section is inflated as the
// records ask for it, up to RSVMaxSectionBytes, and every array grows only
// as its bytes arrive, so a count never allocates more than the data holds.
#include "vect/rsvstream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rstext.h"
#include "core/stream/rsbufstream.h"
#include "core/stream/rsstream.h"
#include "core/stream/rszstream.h"
#include "layers/rslayerstream.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "vect/rsvextended.h"

namespace {

[[noreturn]] void Corrupt()
{
    throw ERSException("File is corrupt");
}

constexpr uint8_t kMagic[3] = {'R', 'S', 'V'};
// Bytes an array is read in: what a count claims is never allocated at once.
constexpr int64_t kChunk = int64_t(1) << 16;
// The fewest bytes a record takes (version '1': corners, kind, name length,
// tag, pen, brush and flags).
constexpr int64_t kMinRecord = 43;

bool AcceptedVersion(uint8_t v)
{
    return v >= RSVOldestObjectBlockVersion && v <= RSVObjectBlockVersion;
}

// ---------------------------------------------------------------- one direction of a record

class TRecordIO {
public:
    explicit TRecordIO(int version) : V(version) { }
    virtual ~TRecordIO() = default;
    // The version character's code (87 when writing).
    const int V;
    virtual bool Reading() const = 0;
    // Exactly n bytes; a reader raises at the end of the data.
    virtual void Raw(uint8_t* data, int64_t n) = 0;
    // An int32 count of items of itemBytes each: written from have, read and
    // checked against what a section can hold.
    int32_t Count(size_t have, int64_t itemBytes)
    {
        int32_t n = 0;
        if (!Reading()) {
            if (have > size_t(INT32_MAX)) throw ERSException("Object record too large");
            n = int32_t(have);
        }
        I32(n);
        if (Reading() && (n < 0 || int64_t(n) > RSVMaxSectionBytes / itemBytes)) Corrupt();
        return n;
    }

    void I32(int32_t& v)
    {
        uint8_t b[4];
        RSPutLE32(b, uint32_t(v));
        Raw(b, 4);
        if (Reading()) v = int32_t(RSGetLE32(b));
    }
    void U8(uint8_t& v) { Raw(&v, 1); }
    void F64(double& v)
    {
        uint8_t b[8];
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        RSPutLE64(b, bits);
        Raw(b, 8);
        if (!Reading()) return;
        bits = RSGetLE64(b);
        std::memcpy(&v, &bits, 8);
    }
    void Flag(bool& v)
    {
        uint8_t b = v ? 1 : 0;
        U8(b);
        if (Reading()) v = b != 0;
    }
    template <class T>
    void Byte(T& v)
    {
        uint8_t b = uint8_t(v);
        U8(b);
        if (Reading()) v = T(b);
    }
    void Color(TColor& c)
    {
        int32_t v = c;
        I32(v);
        c = v;
    }

    // n items of size bytes each, through chunks; put encodes one item,
    // get decodes one.
    template <class T, class Put, class Get>
    void Items(std::vector<T>& v, int32_t n, int64_t size, Put put, Get get)
    {
        if (Reading()) v.clear();
        std::vector<uint8_t> buf;
        const int64_t per = std::max<int64_t>(1, kChunk / size);
        for (int64_t i = 0; i < n;) {
            const int64_t k = std::min<int64_t>(per, n - i);
            buf.resize(size_t(k * size));
            if (!Reading())
                for (int64_t j = 0; j < k; ++j) put(v[size_t(i + j)], buf.data() + j * size);
            Raw(buf.data(), k * size);
            if (Reading())
                for (int64_t j = 0; j < k; ++j) v.push_back(get(buf.data() + j * size));
            i += k;
        }
    }
    // int32 count and that many bytes.
    void Bytes(std::vector<uint8_t>& v)
    {
        const int32_t n = Count(v.size(), 1);
        Items(
            v, n, 1, [](uint8_t b, uint8_t* o) { *o = b; }, [](const uint8_t* p) { return *p; });
    }
    // int32 count and that many single-byte characters, kept as they are.
    void Text8(std::string& s)
    {
        std::vector<uint8_t> b(s.begin(), s.end());
        Bytes(b);
        if (Reading()) s.assign(b.begin(), b.end());
    }
    // int32 count and that many UTF-16 code units.
    void Wide(std::u16string& s)
    {
        const int32_t n = Count(s.size(), 2);
        std::vector<char16_t> units;
        if (!Reading()) units.assign(s.begin(), s.end());
        Items(
            units, n, 2, [](char16_t c, uint8_t* o) { RSPutLE16(o, uint16_t(c)); },
            [](const uint8_t* p) { return char16_t(RSGetLE16(p)); });
        if (Reading()) s.assign(units.begin(), units.end());
    }
    // The text of the text kinds: UTF-16 from version 85 on, before that
    // Windows-1252 characters widened on reading.
    void Text(std::u16string& s)
    {
        if (V >= 85) return Wide(s);
        std::string b;
        Text8(b);
        if (!Reading()) return;
        s.clear();
        for (char c : b) s.push_back(char16_t(RSCp1252ToChar(uint8_t(c))));
    }
    // A 92-byte LOGFONTW; before version 85 a 60-byte LOGFONTA.
    void Font(TRSLogFontW& f)
    {
        const bool wide = V >= 85;
        uint8_t b[TRSLogFontW::Size] = {};
        const int64_t n = wide ? TRSLogFontW::Size : TRSLogFontW::SizeA;
        if (!Reading()) wide ? f.ToBytes(b) : f.ToBytesA(b);
        Raw(b, n);
        if (Reading()) f = wide ? TRSLogFontW::FromBytes(b) : TRSLogFontW::FromBytesA(b);
    }
    // Byte has-font, and the font when it is set.
    void OptionalFont(TRSValuePtr<TRSLogFontW>& font)
    {
        bool has = bool(font);
        Flag(has);
        if (!has) return;
        TRSLogFontW f = font ? *font : TRSLogFontW{};
        Font(f);
        if (Reading()) font.reset(std::make_unique<TRSLogFontW>(f));
    }
    void IntPoint(TRSVIntPoint& p)
    {
        I32(p.X);
        I32(p.Y);
    }
};

class TWriter final : public TRecordIO {
public:
    explicit TWriter(TRSStream& s) : TRecordIO(RSVObjectBlockVersion), S(s) { }
    bool Reading() const override { return false; }
    void Raw(uint8_t* data, int64_t n) override { S.WriteBuffer(data, n); }

private:
    TRSStream& S;
};

class TReader final : public TRecordIO {
public:
    TReader(TRSStream& s, int version) : TRecordIO(version), S(s) { }
    bool Reading() const override { return true; }
    void Raw(uint8_t* data, int64_t n) override
    {
        while (n > 0) {
            const int64_t got = S.Read(data, n);
            if (got <= 0) Corrupt();
            data += got, n -= got;
        }
    }

private:
    TRSStream& S;
};

// ---------------------------------------------------------------- the record

// What travels beside a record's fields.
struct TRecordExtras {
    // Written as the handle: the position in the block.
    int32_t Handle = 0;
    // Kind 0: the number of nested records that follow.
    int32_t Nested = 0;
    // Writing: the slot pictures; an index that names no picture is written as -1.
    const std::vector<TRSBitmap*>* Slots = nullptr;
    // Reading: the view extended objects belong to.
    TRastrumVect* Owner = nullptr;
};

void Shadow(TRecordIO& io, TRSVSoftShadow& s)
{
    io.Flag(s.Enabled);
    io.F64(s.Radius);
    int32_t x = RSRoundSat(s.OffsetX), y = RSRoundSat(s.OffsetY);
    io.I32(x);
    io.I32(y);
    if (io.Reading()) s.OffsetX = x, s.OffsetY = y;
    if (io.V < 79) return;
    io.I32(s.Intensity);
    uint8_t bgr[3] = {uint8_t(s.ShadowColor >> 16), uint8_t(s.ShadowColor >> 8), uint8_t(s.ShadowColor)};
    io.Raw(bgr, 3);
    if (io.Reading()) s.ShadowColor = RSRGBToColor(bgr[2], bgr[1], bgr[0]);
}

void PictureIndex(TRecordIO& io, TRSVObjectRecord& r, const TRecordExtras& x)
{
    int32_t i = r.BitmapIndex;
    if (!io.Reading() && (i < 0 || size_t(i) >= x.Slots->size() || !(*x.Slots)[size_t(i)])) i = -1;
    io.I32(i);
    if (io.Reading()) r.BitmapIndex = i;
}

// The character counts of a memo's formats, from its indexes.
void CountFormatUses(TRSVObjectRecord& r)
{
    for (TRSVCharFormat& f : r.CharFormats) f.RefCount = 0;
    for (int32_t i : r.CharFormatIndexes) ++r.CharFormats[size_t(i)].RefCount;
}

void Memo(TRecordIO& io, TRSVObjectRecord& r, const TRecordExtras& x)
{
    io.Text(r.Text);
    const size_t characters = r.Text.size();
    io.OptionalFont(r.Font);
    // Indexes only for a text that has one for every character, each naming a format.
    bool hasIndexes = io.Reading() ||
        (characters > 0 && r.CharFormatIndexes.size() == characters &&
            std::all_of(r.CharFormatIndexes.begin(), r.CharFormatIndexes.end(),
                [&](int32_t i) { return i >= 0 && size_t(i) < r.CharFormats.size(); }));
    if (io.V >= 67) io.Flag(hasIndexes);
    if (hasIndexes)
        io.Items(
            r.CharFormatIndexes, int32_t(characters), 4, [](int32_t i, uint8_t* o) { RSPutLE32(o, uint32_t(i)); },
            [](const uint8_t* p) { return int32_t(RSGetLE32(p)); });
    const int32_t formats = io.Count(r.CharFormats.size(), int64_t(TRSVCharFormat::Size));
    // The counts written are those of the indexes written.
    std::vector<int32_t> uses(r.CharFormats.size(), 0);
    if (!io.Reading() && hasIndexes)
        for (int32_t i : r.CharFormatIndexes)
            if (i >= 0 && size_t(i) < uses.size()) ++uses[size_t(i)];
    size_t next = 0;
    io.Items(
        r.CharFormats, formats, int64_t(TRSVCharFormat::Size),
        [&](const TRSVCharFormat& f, uint8_t* o) {
            TRSVCharFormat c = f;
            c.RefCount = uses[next++];
            c.ToBytes(o);
        },
        [](const uint8_t* p) { return TRSVCharFormat::FromBytes(p); });
    io.Flag(r.PlainText);
    io.Flag(r.AutoSize);
    io.I32(r.LineSpacing);
    io.Color(r.BorderColor);
    io.U8(r.BorderStyle);
    io.U8(r.TextAlignment);
    io.I32(r.FixedLineHeight);
    if (io.V >= 73) {
        io.Flag(r.HasBackgroundBitmap);
        if (r.HasBackgroundBitmap) {
            PictureIndex(io, r, x);
            if (io.V >= 66) io.Flag(r.BitmapBorder);
        }
    }
    if (io.V >= 72) {
        io.F64(r.MarginLeft);
        io.F64(r.MarginTop);
        io.F64(r.MarginRight);
        io.F64(r.MarginBottom);
    }
    if (io.V >= 76) io.U8(r.TextBackStyle);
}

void TextFields(TRecordIO& io, TRSVObjectRecord& r)
{
    if (io.V >= 52) io.U8(r.TextAlignment);
    if (io.V >= 57) io.Flag(r.AutoSize);
    io.Text(r.Text);
    io.OptionalFont(r.Font);
    if (io.V >= 63) {
        const int32_t n = io.Count(r.CurvePoints.size(), 16);
        if (n > 0) {
            io.Items(
                r.CurvePoints, n, 16,
                [](const TRSDPoint& p, uint8_t* o) {
                    uint64_t bits[2];
                    std::memcpy(&bits[0], &p.X, 8);
                    std::memcpy(&bits[1], &p.Y, 8);
                    RSPutLE64(o, bits[0]);
                    RSPutLE64(o + 8, bits[1]);
                },
                [](const uint8_t* q) {
                    TRSDPoint p;
                    const uint64_t bx = RSGetLE64(q), by = RSGetLE64(q + 8);
                    std::memcpy(&p.X, &bx, 8);
                    std::memcpy(&p.Y, &by, 8);
                    return p;
                });
            io.I32(r.CurveCharSpacing);
            if (io.V >= 87) io.Flag(r.CurveStretch);
        } else if (io.Reading()) {
            r.CurvePoints.clear();
        }
    }
    if (io.V >= 84) io.Flag(r.FlipPlacement);
}

void Extension(TRecordIO& io, TRSVObjectRecord& r, const TRecordExtras& x)
{
    bool has = bool(r.Extension);
    io.Flag(has);
    if (!has) return;
    std::string name = io.Reading() ? std::string() : r.Extension->ClassName();
    io.Text8(name);
    std::vector<uint8_t> data;
    if (!io.Reading()) {
        TRSMemoryStream own;
        r.Extension->SaveToStream(own);
        data = own.TakeData();
    }
    io.Bytes(data);
    if (!io.Reading()) return;
    std::unique_ptr<TRSVExtendedObject> e = CreateExtendedObject(name, x.Owner);
    if (!e) throw ERSException("Class " + RSCp1252ToUtf8(name) + " not found");
    e->Bind(&r);
    TRSReadOnlyMemoryStream own(data.data(), data.size());
    e->LoadFromStream(own);
    r.Extension.reset(std::move(e));
}

// Every field of one record, in order. Kinds are taken by their stored code:
// codes 13 and above have no fields of their own.
void Fields(TRecordIO& io, TRSVObjectRecord& r, TRecordExtras& x)
{
    const int v = io.V;
    if (v >= 60) io.I32(x.Handle);
    io.I32(r.X1);
    io.I32(r.Y1);
    io.I32(r.X2);
    io.I32(r.Y2);
    io.Byte(r.Kind);
    if (v >= 77) io.Flag(r.KeepAspectRatio);
    if (v >= 82) io.U8(r.BlendOperation);
    if (v >= 83) io.I32(r.LayerIndex);
    if (v >= 86) io.I32(r.GroupIndex);
    if (v >= 61) Shadow(io, r.Shadow);
    io.Text8(r.Name);
    io.I32(r.Tag);
    io.Color(r.PenColor);
    io.U8(r.PenStyle);
    io.I32(r.PenWidth);
    io.Color(r.BrushColor);
    io.U8(r.BrushStyle);
    io.U8(r.Flags);
    if (v >= 61) io.I32(r.Transparency);
    if (v >= 64) io.Flag(r.Highlighted);
    if (v >= 81) io.U8(r.TextQuality);
    if (v >= 73) io.Bytes(r.UserData);
    const TRSVObjectKind k = r.Kind;
    if (k == okNone) io.I32(x.Nested);
    if (k == okLineLabel) {
        io.Color(r.LabelBrushColor);
        io.U8(r.LabelBrushStyle);
        io.Flag(r.LabelAtEnd);
        if (v >= 80) io.U8(r.LabelShape);
    }
    if (k == okLine || k == okLineLabel) {
        io.U8(r.StartShape);
        io.U8(r.EndShape);
        io.I32(r.ShapeWidth);
        io.I32(r.ShapeLength);
    }
    if (k == okArc) {
        io.F64(r.ArcStart);
        io.F64(r.ArcEnd);
    }
    if (k == okBitmap) {
        PictureIndex(io, r, x);
        if (v >= 66) io.Flag(r.BitmapBorder);
        if (v >= 70) io.Wide(r.Text);
    }
    if (k == okText || k == okLineLabel || k == okExtended) TextFields(io, r);
    if (k == okMemo) Memo(io, r, x);
    if (v >= 74) io.Flag(r.Editable);
    if (k == okRuler && v >= 53) {
        io.Byte(r.RulerUnit);
        io.U8(r.RulerType);
        if (v >= 65) io.OptionalFont(r.Font);
    }
    if (k == okPolyline && v >= 56) {
        const int32_t n = io.Count(r.PolyPoints.size(), 8);
        io.Items(
            r.PolyPoints, n, 8,
            [](const TRSVIntPoint& p, uint8_t* o) {
                RSPutLE32(o, uint32_t(p.X));
                RSPutLE32(o + 4, uint32_t(p.Y));
            },
            [](const uint8_t* q) {
                return TRSVIntPoint{int32_t(RSGetLE32(q)), int32_t(RSGetLE32(q + 4))};
            });
        io.I32(r.PolyMinX);
        io.I32(r.PolyMinY);
        io.I32(r.PolyMaxX);
        io.I32(r.PolyMaxY);
        if (v >= 59) io.Flag(r.PolyClosed);
    }
    if (k == okAngle) {
        if (v >= 58)
            for (TRSVIntPoint& p : r.AnglePoints) io.IntPoint(p);
        if (v >= 75) io.OptionalFont(r.Font);
    }
    if (k == okExtended && v >= 78) Extension(io, r, x);
}

// ---------------------------------------------------------------- reading

// A scratch record with the defaults of fields older records do not hold.
TRSVObjectRecord ScratchRecord()
{
    TRSVObjectRecord r;
    r.Shadow = TRSVSoftShadow{false, 3.0, 2, 2, 100, clBlack};
    return r;
}

TRSValuePtr<TRSLogFontW> FallbackFont(const TRSLogFontW& templateFont, int32_t height)
{
    TRSLogFontW f = templateFont;
    f.Height = height;
    f.SetFaceUtf8("Arial");
    TRSValuePtr<TRSLogFontW> p;
    p.reset(std::make_unique<TRSLogFontW>(f));
    return p;
}

// A record as read made sound: carriage returns out of its text (with their
// format indexes), indexes and picture slots checked, format counts taken
// from the indexes, a font for rulers and angles.
void SettleRead(TRSVObjectRecord& r, const TRSVObjectBlock& block, const TRSLogFontW& templateFont)
{
    if (r.Kind == okMemo) {
        if (!r.CharFormatIndexes.empty()) {
            for (int32_t i : r.CharFormatIndexes)
                if (i < 0 || size_t(i) >= r.CharFormats.size()) Corrupt();
            size_t out = 0;
            for (size_t i = 0; i < r.Text.size(); ++i) {
                if (r.Text[i] == u'\r') continue;
                r.Text[out] = r.Text[i];
                r.CharFormatIndexes[out++] = r.CharFormatIndexes[i];
            }
            r.Text.resize(out);
            r.CharFormatIndexes.resize(out);
        }
        CountFormatUses(r);
    }
    r.Text.erase(std::remove(r.Text.begin(), r.Text.end(), u'\r'), r.Text.end());
    if (RSVUsesPicture(r)) {
        const int32_t i = r.BitmapIndex;
        if (i != -1 && (i < 0 || size_t(i) >= block.Slots.size() || !block.Slots[size_t(i)])) Corrupt();
    } else {
        r.BitmapIndex = -1;
    }
    if (r.Kind == okRuler && !r.Font) r.Font = FallbackFont(templateFont, 12);
    if (r.Kind == okAngle && !r.Font) r.Font = FallbackFont(templateFont, 10);
}

void ReadRecords(
    TReader& io, int32_t count, int depth, TRSVObjectBlock& block, TRastrumVect* owner, const TRSLogFontW& templateFont)
{
    for (int32_t i = 0; i < count; ++i) {
        TRSVObjectRecord r = ScratchRecord();
        TRecordExtras x;
        x.Owner = owner;
        Fields(io, r, x);
        SettleRead(r, block, templateFont);
        const bool holder = r.Kind == okNone;
        if (r.Extension) r.Extension->Bind(nullptr);
        block.Objects.push_back(std::move(r));
        if (!holder) continue;
        if (x.Nested < 0 || x.Nested > RSVMaxNestedRecords || (x.Nested > 0 && depth >= RSVMaxNesting)) Corrupt();
        ReadRecords(io, x.Nested, depth + 1, block, owner, templateFont);
    }
}

// Where the picture file at p ends within [p, end), or -1: a PNG after its
// IEND chunk, a BMP after the size its file header gives.
int64_t PictureEnd(const uint8_t* d, int64_t p, int64_t end, bool bmp)
{
    if (bmp) {
        if (end - p < 14 || d[p] != 'B' || d[p + 1] != 'M') return -1;
        const int64_t size = RSGetLE32(d + p + 2);
        return size >= 14 && size <= end - p ? p + size : -1;
    }
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (end - p < 8 || std::memcmp(d + p, signature, 8) != 0) return -1;
    for (int64_t at = p + 8; end - at >= 12;) {
        const int64_t length = RSGetBE32(d + at);
        if (length > end - at - 12) return -1;
        const bool last = std::memcmp(d + at + 4, "IEND", 4) == 0;
        at += 12 + length;
        if (last) return at;
    }
    return -1;
}

// A slot's picture at p (and, in versions '7' to '<', its alpha rows);
// returns where the slot ends.
int64_t ReadSlotPicture(const uint8_t* d, int64_t p, int64_t end, int v, std::unique_ptr<TRSBitmap>& out)
{
    const bool bmp = v <= '2';
    const int64_t pictureEnd = PictureEnd(d, p, end, bmp);
    if (pictureEnd < 0) Corrupt();
    auto picture = std::make_unique<TRSBitmap>();
    TIOParams params;
    if (!picture->LoadFromBuffer(d + p, pictureEnd - p, bmp ? ioBMP : ioPNG, &params) || picture->IsEmpty()) Corrupt();
    p = pictureEnd;
    if (v >= '7' && v <= '<') {
        if (end - p < 4) Corrupt();
        const int64_t length = int32_t(RSGetLE32(d + p));
        p += 4;
        if (length < 0 || length > end - p) Corrupt();
        const int32_t w = picture->Width(), h = picture->Height();
        const int64_t pixels = int64_t(w) * h;
        std::vector<uint8_t> alpha;
        try {
            alpha = RSZDecompress(d + p, size_t(length), pixels);
        } catch (const ERSStreamError&) {
            Corrupt();
        }
        if (int64_t(alpha.size()) != pixels) Corrupt();
        TRSBitmap* plane = picture->AlphaChannel();
        // Rows from the last up to the first.
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(plane->ScanLine(h - 1 - y), alpha.data() + int64_t(y) * w, size_t(w));
        plane->SetFull(plane->IsAllWhite());
        p += length;
    }
    out = std::move(picture);
    return p;
}

} // namespace

// ---------------------------------------------------------------- writing

void RSWriteSlotPicture(TRSStream& stream, TRSBitmap& source)
{
    // 24-bit colour with the alpha channel as transparency, whatever the
    // picture's own format: palette and grey forms would reduce the alpha
    // to on and off, and other formats would not come back as they were.
    TRSBitmap* picture = &source;
    std::unique_ptr<TRSBitmap> work;
    if (picture->PixelFormat() != rs24RGB) {
        work = std::make_unique<TRSBitmap>(*picture);
        if (!work->ConvertTo(rs24RGB)) throw ERSException("Cannot write an object picture");
        picture = work.get();
    }
    TIOParams params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    if (!picture->SaveToStream(stream, ioPNG, &params)) throw ERSException("Cannot write an object picture");
}

void RSWriteObjectBlock(TRSStream& stream, double measureScale, const std::vector<TRSBitmap*>& pictures,
    const std::vector<const TRSVObjectRecord*>& objects, const TRSVSlotPictureWriter& writePicture)
{
    if (pictures.size() > size_t(INT32_MAX) || objects.size() > size_t(INT32_MAX))
        throw ERSException("Object block too large");
    const int32_t slotCount = int32_t(pictures.size());
    // Each slot counts the records written that use it.
    std::vector<int32_t> uses(pictures.size(), 0);
    for (const TRSVObjectRecord* r : objects) {
        const int32_t i = r->BitmapIndex;
        if (RSVUsesPicture(*r) && i >= 0 && i < slotCount && pictures[size_t(i)]) ++uses[size_t(i)];
    }
    const int64_t start = stream.Position();
    stream.WriteBuffer(kMagic, 3);
    stream.WriteU8(RSVObjectBlockVersion);
    stream.WriteI32(0);
    stream.WriteF64(measureScale);
    stream.WriteI32(slotCount);
    for (size_t i = 0; i < pictures.size(); ++i) {
        stream.WriteI32(uses[i]);
        if (uses[i] == 0) continue;
        if (writePicture)
            writePicture(stream, *pictures[i]);
        else
            RSWriteSlotPicture(stream, *pictures[i]);
    }
    {
        TRSZCompressionStream z(stream, rszlDefault, RSZWindowZlib);
        TRSBufferedWriteStream out(z, kChunk);
        TWriter io(out);
        int32_t m = int32_t(objects.size());
        io.I32(m);
        for (size_t i = 0; i < objects.size(); ++i) {
            TRecordExtras x;
            x.Handle = int32_t(i);
            x.Slots = &pictures;
            // The writer only reads the record.
            Fields(io, const_cast<TRSVObjectRecord&>(*objects[i]), x);
        }
        out.Flush();
        // A reader takes no more than this.
        if (z.Size() > RSVMaxSectionBytes) throw ERSException("Object block too large");
        z.Finish();
    }
    const int64_t end = stream.Position();
    if (end - start > INT32_MAX) throw ERSException("Object block too large");
    stream.SetPosition(start + 4);
    stream.WriteI32(int32_t(end - start));
    stream.SetPosition(end);
}

// ---------------------------------------------------------------- reading

bool RSReadObjectBlock(TRSStream& stream, TRSVObjectBlock& block, TRastrumVect* owner, const TRSLogFontW& templateFont)
{
    const int64_t start = stream.Position();
    uint8_t head[8] = {};
    const int64_t got = stream.Read(head, 8);
    if (got < 4 || std::memcmp(head, kMagic, 3) != 0 || !AcceptedVersion(head[3])) {
        stream.SetPosition(start);
        return false;
    }
    const int v = head[3];
    const int64_t length = got == 8 ? int32_t(RSGetLE32(head + 4)) : -1;
    // Magic, version, length, scale (an int32 in version '1') and N.
    const int64_t header = v == '1' ? 16 : 20;
    if (length < header || length > stream.Size() - start) Corrupt();
    std::vector<uint8_t> data(static_cast<size_t>(length));
    stream.SetPosition(start);
    stream.ReadBuffer(data.data(), length);
    const uint8_t* d = data.data();

    TRSVObjectBlock out;
    out.Version = uint8_t(v);
    int64_t p = 8;
    if (v == '1') {
        out.MeasureScale = int32_t(RSGetLE32(d + p));
        p += 4;
    } else {
        const uint64_t bits = RSGetLE64(d + p);
        std::memcpy(&out.MeasureScale, &bits, 8);
        p += 8;
    }
    const int32_t n = int32_t(RSGetLE32(d + p));
    p += 4;
    if (n < 0 || n > (length - p) / 4) Corrupt();
    out.Slots.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        if (length - p < 4) Corrupt();
        const int32_t uses = int32_t(RSGetLE32(d + p));
        p += 4;
        if (uses > 0) p = ReadSlotPicture(d, p, length, v, out.Slots[size_t(i)]);
    }

    TRSReadOnlyMemoryStream packed(d + p, size_t(length - p));
    try {
        TRSZDecompressionStream section(packed, RSZWindowZlib, RSVMaxSectionBytes);
        TReader io(section, v);
        int32_t m = 0;
        io.I32(m);
        if (m < 0 || m > RSVMaxSectionBytes / kMinRecord) Corrupt();
        ReadRecords(io, m, 0, out, owner, templateFont);
    } catch (const ERSStreamError&) {
        // Compressed data that is damaged, cut short or too large, or an
        // extension reading past its own data.
        Corrupt();
    }
    stream.SetPosition(start + length);
    block = std::move(out);
    return true;
}

// ---------------------------------------------------------------- content tests

bool RSIsObjectBlock(TRSStream& stream)
{
    const int64_t at = stream.Position();
    uint8_t head[4] = {};
    const int64_t got = stream.Read(head, 4);
    stream.SetPosition(at);
    return got == 4 && std::memcmp(head, kMagic, 3) == 0 && AcceptedVersion(head[3]);
}

bool RSIsCombinedStream(TRSStream& stream)
{
    const int64_t at = stream.Position();
    const int64_t size = stream.Size();
    uint8_t head[4] = {};
    if (stream.Read(head, 4) != 4) {
        stream.SetPosition(at);
        return false;
    }
    // Room for the layer block header before the object block, and for the
    // object block's magic before the end.
    const int64_t offset = int32_t(RSGetLE32(head));
    bool ok = offset >= at + 4 + 25 && offset <= size - 4;
    if (ok) ok = RSIsLayerBlock(stream);
    if (ok) {
        stream.SetPosition(offset);
        ok = RSIsObjectBlock(stream);
    }
    stream.SetPosition(at);
    return ok;
}
