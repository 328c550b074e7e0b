// Portable map reading: the header tokens with their comments, then the
// plain (text) or raw samples row by row, scaled from the maximum value.
#include "codecs/pnm/pnm.h"

#include "codecs/rschunkio.h"
#include "codecs/rscodec.h"
#include "codecs/rsplainparams.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Longest token kept whole (longer numbers are too large anyway) and longest
// comment kept.
constexpr size_t kMaxToken = 64;
constexpr size_t kMaxComment = size_t(1) << 16;
// Sample values above this are too large for any maximum value.
constexpr uint32_t kValueCap = 1u << 20;

bool IsAlnum(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The rest of a comment line (after its "#"), up to the CR or LF.
std::string CommentText(TRSChunkReader& in)
{
    std::string text;
    int c;
    while ((c = in.Peek()) >= 0 && c != '\n' && c != '\r') {
        if (text.size() < kMaxComment) text += char(c);
        in.Skip();
    }
    const size_t first = text.find_first_not_of(" \t\v\f");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\v\f") - first + 1);
}

// A token of digits as a number, saturated at the int64 range; -1 when it
// holds anything else.
int64_t TokenNumber(const std::string& t)
{
    if (t.empty()) return -1;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return -1;
        v = v > (std::numeric_limits<int64_t>::max() - 9) / 10 ? std::numeric_limits<int64_t>::max()
                                                               : v * 10 + (c - '0');
    }
    return v;
}

} // namespace

std::string PXMNextToken(TRSChunkReader& in)
{
    int c;
    while ((c = in.Peek()) >= 0 && !IsAlnum(c) && c != '#') in.Skip();
    if (c < 0) return {};
    if (c == '#') {
        in.Skip();
        return "#" + CommentText(in);
    }
    std::string t;
    while ((c = in.Peek()) >= 0 && IsAlnum(c)) {
        if (t.size() < kMaxToken) t += char(c);
        in.Skip();
    }
    return t;
}

namespace {

class TPXMReader {
public:
    TPXMReader(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
        : FStream(stream), FTarget(target), FParams(params), FRequest(request), FProgress(request.Progress()),
          FIn(stream, request.DataSize > 0 ? stream.Position() + request.DataSize : -1)
    {
    }
    void Run();

private:
    std::string HeaderToken();
    bool ReadHeader();
    void StoreParams();
    bool EnoughData() const;
    bool PrepareTarget();
    bool NextValue(uint32_t& v);
    bool ReadPlainBits(uint8_t* row);
    bool ReadPlainSamples(uint8_t* row);
    bool ReadRawRow(uint8_t* row);
    void ScaleTables();
    void DecodeRows();

    TRSStream& FStream;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;
    TRSChunkReader FIn;

    char FKind = 0; // '1' .. '6'
    int64_t FWidth = 0, FHeight = 0, FMax = 1;
    int32_t FSamples = 1; // per pixel
    bool FWide = false; // 16-bit raw samples
    TRSPixelFormat FFormat = rs24RGB;
    std::vector<uint8_t> FTo8; // sample value -> 0..255
    std::vector<uint16_t> FTo16; // sample value -> 0..65535 (native 16-bit targets)
    std::vector<uint8_t> FRaw;
};

// The next token that is not a comment; comments go into PXM_Comments.
std::string TPXMReader::HeaderToken()
{
    for (;;) {
        std::string t = PXMNextToken(FIn);
        if (t.empty() || t[0] != '#') return t;
        FParams.PXM_Comments.push_back(RSCp1252ToUtf8(t.substr(1)));
    }
}

bool TPXMReader::ReadHeader()
{
    FParams.PXM_Comments.clear();
    const std::string magic = HeaderToken();
    if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
    FKind = magic[1];
    FSamples = FKind == '3' || FKind == '6' ? 3 : 1;
    FWidth = TokenNumber(HeaderToken());
    FHeight = TokenNumber(HeaderToken());
    if (FWidth <= 0 || FHeight <= 0 || FWidth > std::numeric_limits<int32_t>::max() ||
        FHeight > std::numeric_limits<int32_t>::max())
        return false;
    if (FKind != '1' && FKind != '4') {
        FMax = TokenNumber(HeaderToken());
        // A maximum of 0 would divide by zero; above 65535 is no portable map.
        if (FMax < 1 || FMax > 65535) return false;
    }
    // One whitespace byte ends the header; raw samples follow it.
    if (IsSpace(FIn.Peek())) FIn.Skip();
    FWide = FMax > 255 && (FKind == '5' || FKind == '6');
    return true;
}

void TPXMReader::StoreParams()
{
    const int32_t bits = FKind == '1' || FKind == '4' ? 1 : FWide ? 16 : 8;
    RSSetPlainPictureParams(FParams, int32_t(FWidth), int32_t(FHeight), bits, FSamples);
    FParams.FreeColorMap();
}

// Whether the rest of the data can hold the samples: the raw rows, or one
// byte per plain sample.
bool TPXMReader::EnoughData() const
{
    int64_t need = 0;
    if (FKind == '4')
        need = RSCheckedImageBytes((FWidth + 7) / 8, FHeight, 1);
    else if (FKind >= '4')
        need = RSCheckedImageBytes(FWidth * FSamples, FHeight, FWide ? 2 : 1);
    else
        need = RSCheckedImageBytes(FWidth * FSamples, FHeight, 1);
    return need >= 0 && need <= FIn.Remaining();
}

bool TPXMReader::PrepareTarget()
{
    if (RSCheckedImageBytes(FWidth, FHeight, 1, FRequest.Limits.MaxDecodePixels) < 0) return false;
    if (FKind == '1' || FKind == '4')
        FFormat = rs1g;
    else if (FWide && FRequest.NativePixelFormat)
        FFormat = FSamples == 1 ? rs16g : rsRGB48;
    else
        FFormat = rs24RGB;
    return FTarget.Allocate(int32_t(FWidth), int32_t(FHeight), FFormat);
}

// Sample value v (clamped to the maximum) -> trunc(v / M * 255), and for the
// native 16-bit targets trunc(v / M * 65535).
void TPXMReader::ScaleTables()
{
    const uint32_t m = uint32_t(FMax);
    FTo8.resize(size_t(m) + 1);
    for (uint32_t v = 0; v <= m; ++v) FTo8[v] = uint8_t(uint64_t(v) * 255 / m);
    if (FFormat == rs16g || FFormat == rsRGB48) {
        FTo16.resize(size_t(m) + 1);
        for (uint32_t v = 0; v <= m; ++v) FTo16[v] = uint16_t(uint64_t(v) * 65535 / m);
    }
}

// The next plain sample; false at the end of the data or on a token that is
// not a number. Comments between samples are skipped.
bool TPXMReader::NextValue(uint32_t& v)
{
    for (;;) {
        int c;
        while ((c = FIn.Peek()) >= 0 && !IsAlnum(c) && c != '#') FIn.Skip();
        if (c < 0) return false;
        if (c != '#') break;
        FIn.Skip();
        CommentText(FIn);
    }
    uint32_t value = 0;
    bool digits = true;
    int c;
    while ((c = FIn.Peek()) >= 0 && IsAlnum(c)) {
        if (c < '0' || c > '9') digits = false;
        value = std::min(kValueCap, value * 10 + uint32_t(c - '0'));
        FIn.Skip();
    }
    v = value;
    return digits;
}

// A "P1" row: "0" white, "1" black, anything else (and comments) skipped.
bool TPXMReader::ReadPlainBits(uint8_t* row)
{
    std::memset(row, 0, size_t((FWidth + 7) / 8));
    for (int64_t x = 0; x < FWidth;) {
        uint8_t c;
        if (!FIn.Get(c)) return false;
        if (c == '#') {
            CommentText(FIn);
        } else if (c == '0' || c == '1') {
            if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            ++x;
        }
    }
    return true;
}

// A "P2" or "P3" row into rs24RGB.
bool TPXMReader::ReadPlainSamples(uint8_t* row)
{
    const uint32_t m = uint32_t(FMax);
    for (int64_t x = 0; x < FWidth; ++x) {
        uint32_t s[3];
        for (int32_t i = 0; i < FSamples; ++i) {
            if (!NextValue(s[i])) return false;
            s[i] = FTo8[std::min(s[i], m)];
        }
        uint8_t* p = row + 3 * x;
        if (FSamples == 1) {
            p[0] = p[1] = p[2] = uint8_t(s[0]);
        } else {
            p[0] = uint8_t(s[2]);
            p[1] = uint8_t(s[1]);
            p[2] = uint8_t(s[0]);
        }
    }
    return true;
}

// A raw row ("P4", "P5", "P6") into the target row.
bool TPXMReader::ReadRawRow(uint8_t* row)
{
    const size_t w = size_t(FWidth);
    if (FKind == '4') {
        const size_t n = (w + 7) / 8;
        if (FIn.Read(row, n) != n) return false;
        for (size_t i = 0; i < n; ++i) row[i] = uint8_t(~row[i]);
        if (w & 7) row[n - 1] &= uint8_t(0xFF00 >> (w & 7));
        return true;
    }
    const uint32_t m = uint32_t(FMax);
    const size_t count = w * size_t(FSamples);
    if (!FWide && FSamples == 3) {
        // Straight into the row, then red and blue change places.
        if (FIn.Read(row, count) != count) return false;
        if (m == 255) {
            for (size_t x = 0; x < w; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        } else {
            for (size_t x = 0; x < w; ++x) {
                uint8_t* p = row + 3 * x;
                const uint8_t r = FTo8[std::min<uint32_t>(p[0], m)];
                p[1] = FTo8[std::min<uint32_t>(p[1], m)];
                p[0] = FTo8[std::min<uint32_t>(p[2], m)];
                p[2] = r;
            }
        }
        return true;
    }
    const size_t bytes = count * (FWide ? 2 : 1);
    if (FIn.Read(FRaw.data(), bytes) != bytes) return false;
    auto sample = [&](size_t i) { return std::min<uint32_t>(FWide ? RSGetBE16(FRaw.data() + 2 * i) : FRaw[i], m); };
    if (FFormat == rs16g || FFormat == rsRGB48) {
        for (size_t i = 0; i < count; ++i) RSPutLE16(row + 2 * i, FTo16[sample(i)]);
    } else if (FSamples == 1) {
        for (size_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = FTo8[sample(x)];
    } else {
        for (size_t x = 0; x < w; ++x) {
            row[3 * x] = FTo8[sample(3 * x + 2)];
            row[3 * x + 1] = FTo8[sample(3 * x + 1)];
            row[3 * x + 2] = FTo8[sample(3 * x)];
        }
    }
    return true;
}

void TPXMReader::DecodeRows()
{
    ScaleTables();
    FRaw.resize(size_t(FWidth) * size_t(FSamples) * (FWide ? 2 : 1));
    const int32_t h = int32_t(FHeight);
    FProgress.Start(h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = FTarget.ScanLine(y);
        const bool ok = FKind == '1' ? ReadPlainBits(row) : FKind <= '3' ? ReadPlainSamples(row) : ReadRawRow(row);
        if (!ok) {
            // Short or broken data: the rows not read stay black, and the load fails.
            std::memset(row, 0, size_t(FTarget.RowLen()));
            FProgress.Abort();
            break;
        }
        if (!FProgress.Step()) break;
    }
}

void TPXMReader::Run()
{
    if (!ReadHeader()) {
        FProgress.Abort();
    } else {
        StoreParams();
        const bool pixels = !FRequest.ParamsOnly;
        if (pixels && EnoughData() && PrepareTarget())
            DecodeRows();
        else if (pixels)
            FProgress.Abort();
    }
    // The stream is left after what was read: the header, or the samples too.
    FIn.Sync();
}

} // namespace

void PXMRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TPXMReader(stream, target, params, request).Run();
}
