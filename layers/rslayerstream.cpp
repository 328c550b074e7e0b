// The layer block "RASTRUMLAYERS" and the records of the layer kinds.
//
// Every field of a record goes through one TRSLayerStreamIO call, in order,
// whether it is written or read; the record version gates what older records
// hold. Every count and length read is checked against the bytes left in the
// record (or the stream) before anything is allocated.
#include "layers/rslayerstream.h"

#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char kUnsupported[] = "Unsupported RSN file version. Update software to newer version";
const char kCorrupted[] = "RSN File has been corrupted";
// Blocks with a version below this hold legacy image records, which have no length, version or
// kind of their own.
constexpr int32_t kOldestRecord = 6400;
// A version above RSLayerBlockVersion up to this value is taken for a newer format and asks for an
// update; beyond it the number counts as damage.
constexpr int32_t kNewestKnown = 50000;
// Bytes up to and including the kind of a record.
constexpr int64_t kRecordPeek = 12;
// The smallest record: length, version, kind and the identifier.
constexpr int64_t kMinRecord = 28;
// The smallest legacy record.
constexpr int64_t kMinLegacyRecord = 30;
// 13 bytes of magic, then version, picture code and layer count at offsets 13, 17 and 21, four
// bytes each.
constexpr int64_t kHeaderSize = 25;

[[noreturn]] void Corrupted()
{
    throw ERSException(kCorrupted);
}

// Must run before the fields are streamed, because their version gates assume a version inside the
// accepted range. With 50001 the first test fails and the second reports corruption.
void CheckRecordVersion(int32_t rv)
{
    if (rv > RSLayerBlockVersion && rv <= kNewestKnown) throw ERSException(kUnsupported);
    if (rv < kOldestRecord || rv > RSLayerBlockVersion) Corrupted();
}

// Goes negative once the position has passed the end; TReader::Need then refuses even a request
// for zero bytes.
int64_t Left(TRSStream& s, int64_t end)
{
    return end - s.Position();
}

// Takes its fields by reference like the reader, since both share the Stream…Fields methods.
// SaveToStream does not set Version here, so its initial value must agree with the
// RSLayerBlockVersion written into the record.
class TWriter : public TRSLayerStreamIO {
public:
    explicit TWriter(TRSStream& s) : S(s) { }
    bool Reading() const override { return false; }
    TRSStream& Stream() override { return S; }
    void I32(int32_t& v) override { S.WriteI32(v); }
    void U8(uint8_t& v) override { S.WriteU8(v); }
    void F64(double& v) override { S.WriteF64(v); }
    void Raw(uint8_t* data, int64_t n) override { S.WriteBuffer(data, n); }
    void Bytes(std::vector<uint8_t>& v) override
    {
        S.WriteI32(int32_t(v.size()));
        S.WriteBuffer(v.data(), int64_t(v.size()));
    }
    void WideText(std::string& utf8) override
    {
        // The stored length counts UTF-16 units, not bytes or characters: a character outside the
        // basic plane counts as 2 and takes 4 bytes after the 4-byte count.
        const std::u16string t = RSUtf8ToUtf16(utf8);
        std::vector<uint8_t> b(t.size() * 2 + 4);
        RSPutLE32(b.data(), uint32_t(t.size()));
        for (size_t i = 0; i < t.size(); ++i) RSPutLE16(b.data() + 4 + 2 * i, uint16_t(t[i]));
        S.WriteBuffer(b.data(), int64_t(b.size()));
    }

private:
    TRSStream& S;
};

// Reads against RecordEnd rather than the stream's end, so a damaged length in one record cannot
// consume bytes of the next. The limit must be an absolute stream position.
class TReader : public TRSLayerStreamIO {
public:
    TReader(TRSStream& s, int64_t end) : S(s) { RecordEnd = end; }
    bool Reading() const override { return true; }
    TRSStream& Stream() override { return S; }
    void Need(int64_t n)
    {
        // The test for negative n lets callers pass a signed length straight from the file.
        if (n < 0 || n > Left(S, RecordEnd)) Corrupted();
    }
    void I32(int32_t& v) override
    {
        Need(4);
        v = S.ReadI32();
    }
    void U8(uint8_t& v) override
    {
        Need(1);
        v = S.ReadU8();
    }
    void F64(double& v) override
    {
        Need(8);
        v = S.ReadF64();
    }
    void Raw(uint8_t* data, int64_t n) override
    {
        Need(n);
        S.ReadBuffer(data, n);
    }
    void Bytes(std::vector<uint8_t>& v) override
    {
        int32_t n = 0;
        I32(n);
        // Has to come before the vector is made: a negative n cast to size_t would ask for an
        // enormous allocation.
        Need(n);
        std::vector<uint8_t> b(static_cast<size_t>(n));
        S.ReadBuffer(b.data(), n);
        // The field is replaced only after the whole read, so it keeps its old value when the read
        // throws.
        v = std::move(b);
    }
    void WideText(std::string& utf8) override
    {
        int32_t n = 0;
        I32(n);
        if (n < 0) Corrupted();
        // The product is formed in 64 bits; a count of 0x40000000 would overflow 32 bits when
        // doubled and could slip past the check.
        Need(2 * int64_t(n));
        std::vector<uint8_t> b(static_cast<size_t>(2 * int64_t(n)));
        S.ReadBuffer(b.data(), int64_t(b.size()));
        std::u16string t(size_t(n), u'\0');
        for (int32_t i = 0; i < n; ++i) t[size_t(i)] = char16_t(RSGetLE16(b.data() + 2 * i));
        utf8 = RSUtf16ToUtf8(t);
    }

private:
    TRSStream& S;
};

// Where a PNG file that starts at the position ends (chunks up to IEND), or -1.
int64_t PNGEnd(TRSStream& s, int64_t end)
{
    const int64_t start = s.Position();
    // Steps over the 8-byte PNG signature without comparing it.
    int64_t at = start + 8;
    // A chunk takes 12 bytes besides its data: length, type and checksum. An IHDR with 13 data
    // bytes therefore moves the scan from start + 8 to start + 33.
    while (at + 12 <= end) {
        uint8_t head[8];
        s.SetPosition(at);
        s.ReadBuffer(head, 8);
        const int64_t length = RSGetBE32(head);
        at += 12 + length;
        // A chunk that claims to reach past the end stops the scan, which then reports -1.
        if (length > end || at > end) break;
        if (std::memcmp(head + 4, "IEND", 4) == 0) {
            // The position goes back to the start on success as well as on failure, so the caller
            // can still read the picture from there.
            s.SetPosition(start);
            return at;
        }
    }
    s.SetPosition(start);
    return -1;
}

// No alpha plane, or one whose every sample is 255.
bool Opaque(TRSBitmap* picture)
{
    TRSBitmap* alpha = picture ? picture->ExistingAlphaChannel() : nullptr;
    // A null picture lands here too and counts as opaque.
    if (!alpha) return true;
    for (int32_t y = 0; y < alpha->Height(); ++y) {
        const uint8_t* row = alpha->ScanLine(y);
        for (int32_t x = 0; x < alpha->Width(); ++x)
            if (row[x] != 255) return false;
    }
    return true;
}

void WriteWide(TRSStream& s, const std::u16string& t)
{
    std::string u = RSUtf16ToUtf8(t);
    TWriter w(s);
    w.WideText(u);
}

} // namespace

// ---------------------------------------------------------------- the field calls

void TRSLayerStreamIO::Flag(bool& v)
{
    // Goes through a byte so that a stored value such as 2 becomes plain true and is never copied
    // raw into a bool.
    uint8_t b = v ? 1 : 0;
    U8(b);
    v = b != 0;
}

void TRSLayerStreamIO::Color(TColor& c)
{
    int32_t v = int32_t(c);
    I32(v);
    c = TColor(v);
}

void TRSLayerStreamIO::Color3(TColor& c)
{
    // Three bytes, highest first: 0x00112233 is stored as 11 22 33. Bits 24 to 31 are not stored,
    // and the assignment below clears them in the field on writing too.
    uint8_t bgr[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    Raw(bgr, 3);
    c = TColor(bgr[2] | (bgr[1] << 8) | (bgr[0] << 16));
}

void TRSLayerStreamIO::Font(TRSFont& f)
{
    WideText(f.Name);
    U8(f.Charset);
    Color(f.Color);
    I32(f.Height);
    U8(f.Style);
}

void TRSLayerStreamIO::Shadow(TRSVSoftShadow& s)
{
    Flag(s.Enabled);
    F64(s.Radius);
    if (Version >= 10101) {
        F64(s.OffsetX);
        F64(s.OffsetY);
    } else {
        // Records before 10101 hold the offsets as 32-bit integers. The locals carry them, because
        // I32 cannot bind to a double.
        int32_t x = int32_t(s.OffsetX), y = int32_t(s.OffsetY);
        I32(x);
        I32(y);
        s.OffsetX = x, s.OffsetY = y;
    }
    I32(s.Intensity);
    Color3(s.ShadowColor);
}

void TRSLayerStreamIO::DPoint(TRSDPoint& p)
{
    F64(p.X);
    F64(p.Y);
}

void TRSLayerStreamIO::Extents(std::array<int32_t, 4>& e)
{
    for (int32_t& v : e) I32(v);
}

void TRSLayerStreamIO::Skip(int n)
{
    // n may be at most 8, the size of this buffer. Writing puts out zeros; reading fills the
    // buffer and drops it.
    uint8_t zeros[8] = {};
    Raw(zeros, n);
}

// ---------------------------------------------------------------- codes

int32_t RSLayerBlockCode(int32_t blockCode)
{
    // With WIC as the PNG engine the PNG codes are replaced by the raw code -1. The block header
    // and the layer records both come through here, so they agree on it.
    if ((blockCode == 8 || blockCode == 10008) && RSGlobalSettings().PNGEngine() == rsenWIC) return -1;
    return blockCode;
}

int32_t RSLayerPictureCode(int32_t blockCode, TRSBitmap* picture)
{
    const int32_t code = RSLayerBlockCode(blockCode);
    if (code == 1 || code == 10001) return -1;
    // Codes from 9998 up mean "keep alpha if there is some". With transparency 10008 becomes 8,
    // 9999 becomes -1 and 9998 becomes -2; an opaque picture is stored with code 3 instead. Under
    // WIC 10008 has already become -1 and never gets here.
    if (code >= 9998) return Opaque(picture) ? 3 : code - 10000;
    return code;
}

// ---------------------------------------------------------------- common part

void TRSLayer::StreamCommonFields(TRSLayerStreamIO& io)
{
    // The order of the calls below is the file format. A new field needs a gate on a higher record
    // version, or older records would be read out of step; a field that is gated out keeps the
    // value the layer already had.
    const int32_t rv = io.Version;
    io.Raw(FIdentifier.data(), 16);
    // Size and position are doubles in the layer but saturated 32-bit integers in the record, so
    // fractions are lost in the file.
    int32_t w = RSRoundSat<int32_t>(FWidth), h = RSRoundSat<int32_t>(FHeight);
    io.I32(w);
    io.I32(h);
    io.Flag(FVisible);
    io.Flag(FVisibleBox);
    io.Flag(FSelectable);
    io.I32(FTransparency);
    io.F64(FOpacity);
    if (rv >= 8003) io.F64(FFillOpacity);
    int32_t x = RSRoundSat<int32_t>(FPosX), y = RSRoundSat<int32_t>(FPosY);
    io.I32(x);
    io.I32(y);
    // Copied back only when reading, so that saving a layer 10.6 wide writes 11 but leaves 10.6 in
    // memory.
    if (io.Reading()) FPosX = x, FPosY = y, FWidth = w, FHeight = h;
    io.I32(FDrawnRect.Left);
    io.I32(FDrawnRect.Top);
    io.I32(FDrawnRect.Right);
    io.I32(FDrawnRect.Bottom);
    io.Flag(FCropped);
    io.Flag(FLocked);
    io.U8(FOperation);
    io.Bytes(FUserData);
    io.WideText(FName);
    if (rv >= 10100) io.WideText(FHint);
    if (rv >= 10000) io.WideText(FURL);
    io.Flag(FIsMask);
    if (rv >= 8003) io.Flag(FMaskInverted);
    io.Flag(FDrawOuter);
    io.F64(FRotate);
    io.F64(FRotateCenterX);
    io.F64(FRotateCenterY);
    if (rv >= 9000) io.U8(FFlip);
    io.I32(FAlphaEdgeFeathering);
    io.Flag(FSelected);
    io.I32(FGroupIndex);
    io.Flag(FAspectRatioLocked);
    io.Flag(FAntiAlias);
    io.F64(FPreferredAspectRatio);
    if (rv >= 7001) io.I32(FTag);
    io.Color(FBorderColor);
    io.I32(FBorderWidth);
    io.Color(FFillColor);
    io.Color(FFillColor2);
    io.U8(FFillGradient);
    // Older records counted the gradients from another start.
    if (io.Reading() && rv < 10000) FFillGradient = FFillGradient == 8 ? 0 : uint8_t(FFillGradient + 1);
    io.Shadow(FSoftShadow);
    if (rv >= 9010) io.Shadow(FInnerGlow);
    if (rv >= 10000) {
        // The styling is reached through getters and setters, so its values pass through locals,
        // and the setters run only when reading.
        int32_t bw = FTextStyling.BorderWidth(), t1 = FTextStyling.FillTransparency1(),
                t2 = FTextStyling.FillTransparency2();
        TColor bc = FTextStyling.BorderColor(), c2 = FTextStyling.FillColor2();
        uint8_t join = FTextStyling.BorderLineJoin(), gradient = FTextStyling.FillGradient();
        io.I32(bw);
        io.Color(bc);
        io.U8(join);
        io.I32(t1);
        io.I32(t2);
        io.Color(c2);
        io.U8(gradient);
        if (io.Reading()) {
            FTextStyling.SetBorderWidth(bw);
            FTextStyling.SetBorderColor(bc);
            FTextStyling.SetBorderLineJoin(join);
            FTextStyling.SetFillTransparency1(t1);
            FTextStyling.SetFillTransparency2(t2);
            FTextStyling.SetFillColor2(c2);
            FTextStyling.SetFillGradient(gradient);
        }
    }
    // Line and text records up to 10100 carry their ruler settings in the kind part instead; the
    // two gates must not overlap, or the bytes would be read twice.
    if (rv >= 10101) {
        io.U8(FRulerMode);
        io.Byte(FRulerUnits);
    }
    if (rv >= 11310) io.U8(FSizingFlags);
    if (rv >= 11450) io.F64(FModificationTime);
}

void TRSLayer::SaveToStream(TRSStream& stream, bool omitPixels, int32_t code)
{
    TWriter io(stream);
    io.OmitPixels = omitPixels;
    io.PictureCode = code;
    const int64_t start = stream.Position();
    // Holds the place of the record length, which is known only after the fields are written and
    // is filled in below.
    stream.WriteI32(0);
    stream.WriteI32(RSLayerBlockVersion);
    stream.WriteI32(int32_t(FKind));
    StreamCommonFields(io);
    StreamKindFields(io);
    const int64_t end = stream.Position();
    // The length field is a signed 32-bit number. When this throws, the record is already in the
    // stream with length 0.
    if (end - start > INT32_MAX) throw ERSException("Layer record is too large for the layer block");
    stream.SetPosition(start);
    stream.WriteI32(int32_t(end - start));
    // Back to the end, so that the next record follows this one instead of overwriting it.
    stream.SetPosition(end);
}

void TRSLayer::LoadFromStream(TRSStream& stream, int64_t end, bool* pixelsRead)
{
    TReader io(stream, end);
    int32_t length = 0, rv = 0, kind = 0;
    io.I32(length);
    io.I32(rv);
    CheckRecordVersion(rv);
    io.I32(kind);
    // The layer object was created for one kind, and StreamKindFields would misread the fields of
    // another.
    if (kind != int32_t(FKind)) Corrupted();
    io.Version = rv;
    BeginUpdate();
    // The destructor calls EndUpdate also when a field throws, which keeps it paired with
    // BeginUpdate.
    struct TEnd {
        TRSLayer& L;
        ~TEnd() { L.EndUpdate(); }
    } done{*this};
    StreamCommonFields(io);
    StreamKindFields(io);
    if (pixelsRead) *pixelsRead = io.PixelsRead;
    // Moves to the record's end even if the fields stopped short of it, so the next record is
    // found by length and not by what was understood.
    stream.SetPosition(end);
    FModified = false;
    Invalidate();
}

// ---------------------------------------------------------------- kind parts

void TRSImageLayer::StreamKindFields(TRSLayerStreamIO& io)
{
    io.Flag(FMagnifier.Enabled);
    // The padding is kept in the layer and written back. The magnifier takes 24 bytes: 1 + 7, the
    // 8-byte rate, then 2 + 6.
    io.Raw(FMagnifier.Padding1.data(), 7);
    io.F64(FMagnifier.Rate);
    io.U8(FMagnifier.Shape);
    io.U8(FMagnifier.Source);
    io.Raw(FMagnifier.Padding2.data(), 6);
    io.Byte(FImageResampleFilter);
    io.Flag(FImageUseResampleFilter);
    TRSStream& s = io.Stream();
    if (!io.Reading()) {
        // Every picture with pixels keeps them, also one a pixel wide.
        const uint8_t has = !io.OmitPixels && FBitmap && !FBitmap->IsEmpty() ? 1 : 0;
        // Written even when there are no pixels, because the reader expects the code after the
        // flag in both cases.
        const int32_t code = RSLayerPictureCode(io.PictureCode, FBitmap);
        s.WriteU8(has);
        s.WriteI32(code);
        if (!has) return;
        // These formats are stored without a length and may use what is left of the record. The
        // raw codes -1 and -2 get a length in front.
        if (code != -1 && code != -2) {
            FBitmap->SaveToStreamStored(s, code);
            return;
        }
        const int64_t at = s.Position();
        s.WriteI32(0);
        FBitmap->SaveRawStored(s, code);
        const int64_t end = s.Position();
        if (end - at - 4 > INT32_MAX) throw ERSException("Layer picture is too large for the layer block");
        s.SetPosition(at);
        // This length leaves out its own four bytes, unlike the thumbnail length in the block
        // header.
        s.WriteI32(int32_t(end - at - 4));
        s.SetPosition(end);
        return;
    }
    uint8_t has = 0;
    int32_t code = 0;
    io.U8(has);
    io.I32(code);
    if (has > 1) Corrupted();
    if (!has) return;
    int64_t length = Left(s, io.RecordEnd);
    if (code == -1 || code == -2) {
        int32_t stored = 0;
        io.I32(stored);
        if (stored < 0 || stored > Left(s, io.RecordEnd)) Corrupted();
        length = stored;
    }
    if (!FBitmap->LoadFromStreamStored(s, code, length)) Corrupted();
    // Set only after a successful load, so a record without pixels reports false to
    // LoadFromStream's caller.
    io.PixelsRead = true;
}

void TRSShapeLayer::StreamKindFields(TRSLayerStreamIO& io)
{
    io.Byte(FShape);
    io.I32(FShapeModifier);
}

void TRSLineLayer::StreamKindFields(TRSLayerStreamIO& io)
{
    const int32_t rv = io.Version;
    io.Color(FLineColor);
    io.I32(FLineWidth);
    io.Color(FLineFillColor);
    io.Font(*FFont);
    io.WideText(FLabelText);
    io.U8(FLabelAlignment);
    io.U8(FLabelPosition);
    io.U8(FBorderShape);
    io.Flag(FReadOnly);
    io.I32(FLineShapeSize);
    io.U8(FLineStartShape);
    io.U8(FLineEndShape);
    if (rv >= 9000) io.F64(FLineCurve);
    // Three unused stretches that overlap by version: a 6400 record skips 16 bytes, 7001 skips 17,
    // 7002 to 8999 skip 9, and 9000 onwards none.
    if (rv <= 7001) io.Skip(8);
    if (rv < 9000) io.Skip(8);
    if (rv >= 7001 && rv <= 8999) io.Skip(1);
    if (rv >= 7004 && rv <= 10100) {
        uint8_t ruler = 0;
        io.U8(ruler);
        io.Byte(FRulerUnits);
        // Older records have just an on/off byte; on maps to ruler mode 2.
        FRulerMode = ruler ? 2 : 0;
    }
    io.F64(FHorzMargin);
    io.F64(FVertMargin);
    if (rv >= 8000) io.U8(FTextOverflow);
    if (rv >= 9000) {
        io.DPoint(FP1);
        io.DPoint(FP2);
        io.Extents(FExtents);
    } else if (io.Reading()) {
        // The line runs through the middle of the rectangle, turned by Rotate.
        const TRSDPoint c{FPosX + FWidth / 2, FPosY + FHeight / 2};
        // For a 100 by 20 rectangle at (10, 10) the centre is (60, 20), and the ends before
        // turning are (10, 20) and (110, 20). This relies on StreamCommonFields having loaded the
        // rectangle and the rotation.
        FP1 = RSLayerTurn({FPosX, c.Y}, c, FRotate);
        FP2 = RSLayerTurn({FPosX + FWidth, c.Y}, c, FRotate);
        UpdateBounds();
    }
}

void TRSPolylineLayer::StreamKindFields(TRSLayerStreamIO& io)
{
    const int32_t rv = io.Version;
    int32_t n = int32_t(FPoints.size());
    io.I32(n);
    if (io.Reading()) {
        // A point is two doubles (16 bytes) from 8006 on and two integers (8 bytes) before. The
        // count is checked in 64 bits before the vector grows.
        if (n < 0 || int64_t(n) * (rv >= 8006 ? 16 : 8) > Left(io.Stream(), io.RecordEnd)) Corrupted();
        // Gives the vector its final size, so the loop below serves reading and writing alike.
        FPoints.assign(size_t(n), TRSDPoint{});
    }
    for (TRSDPoint& p : FPoints) {
        if (rv >= 8006) {
            io.DPoint(p);
            continue;
        }
        // Older records hold bitmap pixels.
        int32_t x = 0, y = 0;
        io.I32(x);
        io.I32(y);
        // Converts to thousandths of the layer's box: x = 60 in a layer at 10 with width 100 gives
        // 500. The common fields must be loaded first, and the lower limit of 1 avoids dividing by
        // a zero size.
        p = {(x - FPosX) / std::max(FWidth, 1.0) * 1000.0, (y - FPosY) / std::max(FHeight, 1.0) * 1000.0};
    }
    io.Flag(FPolylineClosed);
    if (rv >= 8000) io.Flag(FAutoSize);
}

void TRSTextLayer::StreamKindFields(TRSLayerStreamIO& io)
{
    const int32_t rv = io.Version;
    io.WideText(FText);
    if (rv >= 8006) {
        io.WideText(FRichText);
        io.Flag(FEnableFormatting);
    } else if (io.Reading()) {
        // These records have no rich text, so formatting is turned off rather than left as it was.
        FEnableFormatting = false;
    }
    io.U8(FBorderShape);
    io.Font(*FFont);
    io.Flag(FAutoSize);
    io.Flag(FReadOnly);
    io.U8(FTextAlignment);
    io.U8(FTextLayout);
    if (rv >= 8000) {
        io.Flag(FWordWrap);
        io.F64(FHorzMargin);
        io.F64(FVertMargin);
        io.U8(FTextOverflow);
    }
    // The same ruler bytes as in line records, but text records have them only from 8000.
    if (rv >= 8000 && rv <= 10100) {
        uint8_t ruler = 0;
        io.U8(ruler);
        io.Byte(FRulerUnits);
        FRulerMode = ruler ? 2 : 0;
    }
    if (rv >= 8002) io.F64(FBorderRotate);
    if (rv >= 9025) {
        io.F64(FTextOffsetX);
        io.F64(FTextOffsetY);
    }
}

void TRSAngleLayer::StreamKindFields(TRSLayerStreamIO& io)
{
    // No layout is known for angle records before 8005, so they are refused instead of being read
    // out of step.
    if (io.Version < 8005) throw ERSException("Unexpected version");
    io.Font(*FFont);
    io.WideText(FLabelText);
    io.I32(FLabelSetting);
    io.U8(FAngleMode);
    for (TRSPoint& p : FPoints) {
        io.I32(p.X);
        io.I32(p.Y);
    }
    io.F64(FBX);
    io.F64(FBY);
    io.F64(FBW);
    io.F64(FBH);
    io.F64(FAppliedRotation);
    io.Extents(FExtents);
    if (io.Version >= 10210) io.F64(FCachedAngle);
}

// ---------------------------------------------------------------- legacy records

int64_t TRSImageLayer::LoadLegacyFromStream(TRSStream& stream, int32_t v, int32_t blockCode)
{
    if (!FOwner) throw ERSException("Owner not assigned");
    const int64_t streamEnd = stream.Size();
    // A legacy record has no length, so the stream's end is the only limit for its fields.
    TReader io(stream, streamEnd);
    io.Version = v;
    BeginUpdate();
    struct TEnd {
        TRSLayer& L;
        ~TEnd() { L.EndUpdate(); }
    } done{*this};
    int32_t i = 0;
    io.Flag(FVisible);
    io.Flag(FVisibleBox);
    io.I32(FTransparency);
    if (v >= 7) io.F64(FOpacity);
    io.I32(i), FPosX = i;
    io.I32(i), FPosY = i;
    io.Flag(FCropped);
    io.Flag(FLocked);
    io.Flag(FMagnifier.Enabled);
    io.F64(FMagnifier.Rate);
    io.U8(FMagnifier.Shape);
    if (v >= 3) io.U8(FMagnifier.Source);
    io.U8(FOperation);
    io.I32(i), FWidth = i;
    io.I32(i), FHeight = i;
    if (v >= 3) {
        io.Byte(FImageResampleFilter);
        io.Flag(FImageUseResampleFilter);
        std::vector<uint8_t> name;
        io.Bytes(name);
        // Legacy names are single-byte code page 1252 text; names in the layer are UTF-8.
        FName = RSCp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
        io.Bytes(FUserData);
        io.Flag(FIsMask);
    }
    if (v >= 4) io.Flag(FSelectable);
    if (v >= 6) io.Flag(FDrawOuter);
    if (v >= 8) io.I32(FAlphaEdgeFeathering);
    if (v >= 9) {
        io.F64(FRotateCenterX);
        io.F64(FRotateCenterY);
        io.F64(FRotate);
        io.I32(FGroupIndex);
        io.Flag(FSelected);
    }
    int32_t a = 0, b = 0;
    io.I32(a);
    io.I32(b);
    // The next legacy record starts here, while the pixels lie elsewhere in the stream.
    const int64_t resume = stream.Position();
    // The two stored numbers add up to an absolute stream position. The sum is made in 64 bits so
    // that two large values cannot wrap.
    const int64_t at = int64_t(a) + int64_t(b);
    if (at < 0 || at >= streamEnd) Corrupted();
    stream.SetPosition(at);
    int32_t code = blockCode == 1 || blockCode == 10001 ? -1 : blockCode;
    int64_t length = streamEnd - at;
    if (code == -1 || code == -2) {
        io.I32(i);
        if (i < 0 || i > Left(stream, streamEnd)) Corrupted();
        length = i;
    } else if (code == 8 || code == 10008) {
        // A PNG file: it ends with its last chunk.
        const int64_t end = PNGEnd(stream, streamEnd);
        // If no end is found, length stays at the rest of the stream and the decoder decides.
        if (end > at) length = end - at;
        code = 8;
    }
    if (!FBitmap->LoadFromStreamStored(stream, code, length)) Corrupted();
    const int64_t pictureEnd = stream.Position();
    stream.SetPosition(resume);
    FModified = false;
    Invalidate();
    // The position is already back at the next record, so the end of the picture has to be
    // returned for RSReadLayerBlock to find the end of the block.
    return pictureEnd;
}

void TRSImageLayer::ExchangeBitmap(TRSImageLayer& other)
{
    std::swap(FBitmap, other.FBitmap);
    // The ownership flag must travel with its bitmap; otherwise one layer could free a bitmap it
    // does not own while another is leaked. Position and size stay with their layers.
    std::swap(FOwnsBitmap, other.FOwnsBitmap);
    Invalidate();
    other.Invalidate();
}

// ---------------------------------------------------------------- the block

void RSWriteLayerBlock(TRSStream& stream, const TRSLayerBlockOptions& o)
{
    if (o.OnProgress) o.OnProgress(0);
    const int32_t count = int32_t(o.Layers.size());
    stream.WriteBuffer(RSLayerBlockMagic, 13);
    stream.WriteI32(RSLayerBlockVersion);
    stream.WriteI32(RSLayerBlockCode(o.Compression));
    stream.WriteI32(count);
    stream.WriteI32(o.Width);
    stream.WriteI32(o.Height);
    WriteWide(stream, o.Description);
    stream.WriteU8(o.Background ? 1 : 0);
    const bool thumbnail = o.Thumbnail && !o.Thumbnail->IsEmpty();
    stream.WriteU8(thumbnail ? 1 : 0);
    if (thumbnail) {
        const int64_t at = stream.Position();
        stream.WriteI32(0);
        o.Thumbnail->SaveToStreamStored(stream, 3);
        const int64_t end = stream.Position();
        stream.SetPosition(at);
        // Counts its own four bytes, so the reader skips the thumbnail by adding this length to
        // the position of the length field.
        stream.WriteI32(int32_t(end - at));
        stream.SetPosition(end);
    }
    for (int32_t i = 0; i < count; ++i) {
        // Divides by count + 1, so three layers report 25, 50 and 75, and 100 is not reported
        // here.
        if (o.OnProgress) o.OnProgress((i + 1) * 100 / (count + 1));
        // Passes on the requested code unmapped: RSLayerPictureCode needs the 10000 range to
        // choose by each picture's alpha.
        o.Layers[size_t(i)]->SaveToStream(stream, false, o.Compression);
    }
}

bool RSIsLayerBlock(TRSStream& stream)
{
    const int64_t at = stream.Position();
    uint8_t head[kHeaderSize];
    const int64_t n = stream.Read(head, kHeaderSize);
    stream.SetPosition(at);
    // Asks for at least one layer, whereas RSReadLayerBlock also accepts a block with a count of
    // zero. The position is restored either way.
    return n == kHeaderSize && std::memcmp(head, RSLayerBlockMagic, 13) == 0 && int32_t(RSGetLE32(head + 21)) > 0;
}

bool RSReadLayerBlock(TRSStream& stream, TRSLayerBlock& block, TRSLayerOwner* owner,
    const std::function<void(int32_t percent)>& onProgress)
{
    const int64_t start = stream.Position();
    const int64_t streamEnd = stream.Size();
    uint8_t head[kHeaderSize] = {};
    const int64_t got = stream.Read(head, kHeaderSize);
    const bool magic = got >= 13 && std::memcmp(head, RSLayerBlockMagic, 13) == 0;
    const int32_t version = int32_t(RSGetLE32(head + 13));
    if (!magic || got < kHeaderSize || version <= 0) {
        stream.SetPosition(start);
        // The magic with a cut-off header is a damaged block. Without the magic, or with a version
        // of zero or less, the stream is simply not a layer block: the result is false and the
        // position is unchanged.
        if (magic && got < kHeaderSize) Corrupted();
        return false;
    }
    if (onProgress) onProgress(0);
    // Filled separately and moved into block at the end, so the caller's block stays as it was if
    // something throws.
    TRSLayerBlock out;
    TRSLayerBlockHeader& h = out.Header;
    h.Version = version;
    h.Compression = int32_t(RSGetLE32(head + 17));
    h.LayerCount = int32_t(RSGetLE32(head + 21));
    const int64_t minRecord = version >= kOldestRecord ? kMinRecord : kMinLegacyRecord;
    // Limits the count by what could fit: 280 bytes left allow at most 10 records of 28 bytes.
    // Dividing avoids an overflow that multiplying the count might cause.
    if (h.LayerCount < 0 || h.LayerCount > Left(stream, streamEnd) / minRecord) Corrupted();
    if (version >= 7000) {
        TReader io(stream, streamEnd);
        io.I32(h.Width);
        io.I32(h.Height);
        std::string description;
        io.WideText(description);
        h.Description = RSUtf8ToUtf16(description);
        if (version >= 8002) io.Flag(h.Background);
        uint8_t thumbnail = 0;
        io.U8(thumbnail);
        h.HasThumbnail = thumbnail == 1;
        if (h.HasThumbnail && version >= 7003) {
            const int64_t at = stream.Position();
            int32_t length = 0;
            io.I32(length);
            if (length < 4 || length > streamEnd - at) Corrupted();
            // The thumbnail is skipped, not decoded; only its presence is kept in the header.
            stream.SetPosition(at + length);
        } else if (h.HasThumbnail) {
            // Versions 7000 to 7002 store no thumbnail length, so the end is found by walking the
            // PNG chunks.
            const int64_t end = PNGEnd(stream, streamEnd);
            if (end < 0) Corrupted();
            stream.SetPosition(end);
        }
    }
    // Legacy pictures lie after the records: the block ends after the last.
    int64_t blockEnd = 0;
    for (int32_t i = 0; i < h.LayerCount; ++i) {
        if (onProgress) onProgress((i + 1) * 100 / (h.LayerCount + 1));
        if (version < kOldestRecord) {
            auto layer = std::make_unique<TRSImageLayer>(owner);
            // Takes the maximum because the pictures need not lie in the order of their records.
            blockEnd = std::max(blockEnd, layer->LoadLegacyFromStream(stream, version, h.Compression));
            out.Layers.push_back(std::move(layer));
            // The legacy loader throws when the picture cannot be read, so a layer that gets here
            // has its pixels.
            out.HadPixels.push_back(true);
            continue;
        }
        const int64_t at = stream.Position();
        if (Left(stream, streamEnd) < kRecordPeek) Corrupted();
        uint8_t peek[kRecordPeek];
        stream.ReadBuffer(peek, kRecordPeek);
        stream.SetPosition(at);
        const int32_t length = int32_t(RSGetLE32(peek));
        // Checked before length and kind, so that a record from a newer version gives the update
        // message even if its kind is unknown here.
        CheckRecordVersion(int32_t(RSGetLE32(peek + 4)));
        const int32_t kind = int32_t(RSGetLE32(peek + 8));
        // The kind is tested before the cast to TRSLayerKind, and the length before it becomes the
        // reader's limit.
        if (length < kMinRecord || length > streamEnd - at || kind < rslkImage || kind > rslkAngle) Corrupted();
        std::unique_ptr<TRSLayer> layer = TRSLayer::Create(TRSLayerKind(kind), owner);
        bool pixels = false;
        layer->LoadFromStream(stream, at + length, &pixels);
        out.Layers.push_back(std::move(layer));
        out.HadPixels.push_back(pixels);
    }
    // Has an effect only for legacy blocks; with newer records blockEnd stays 0 and the position
    // is already behind the last record.
    if (blockEnd > stream.Position()) stream.SetPosition(blockEnd);
    block = std::move(out);
    return true;
}
