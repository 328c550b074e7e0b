// PSD / PSB reading: the header, the colour-mode data, the image resources,
// the layer records with their channels (raw or run-length), the merged
// picture and the colour conversion of what was read.
#include "codecs/psd/psd.h"
#include "codecs/psd/psdformat.h"

#include "codecs/rscodec.h"
#include "codecs/rsfilelayers.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsicc.h"
#include "core/stream/rsstream.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

using namespace RSPSD;

namespace {

// Reads big-endian fields from the stream; reading past its end marks the
// input bad and gives zeros.
class TInput {
public:
    explicit TInput(TRSStream& s) : FStream(s), FSize(s.Size()) { }
    int64_t Position() { return FStream.Position(); }
    int64_t Size() const { return FSize; }
    int64_t Left() { return FSize - FStream.Position(); }
    bool Bad() const { return FBad; }
    bool Read(void* buffer, int64_t n)
    {
        // The length is checked before the stream is touched, so a read refused for its length
        // leaves the position alone. The memset gives callers zeros instead of uninitialised
        // bytes. FBad is never cleared again, which lets a caller read a run of fields and test
        // Bad() once after them.
        if (n < 0 || n > Left() || FStream.Read(buffer, n) != n) {
            FBad = true;
            std::memset(buffer, 0, size_t(std::max<int64_t>(n, 0)));
            return false;
        }
        return true;
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        Read(&b, 1);
        return b;
    }
    uint16_t U16()
    {
        uint8_t b[2];
        Read(b, 2);
        return RSGetBE16(b);
    }
    uint32_t U32()
    {
        uint8_t b[4];
        Read(b, 4);
        return RSGetBE32(b);
    }
    // A length of 32 bits, or 64 bits when wide; negative when it cannot be one.
    int64_t Length(bool wide)
    {
        if (!wide) return U32();
        uint8_t b[8];
        Read(b, 8);
        const uint64_t v = RSGetBE64(b);
        // A 64-bit value above INT64_MAX has no int64_t form and becomes -1, so callers must test
        // for a negative length before adding it to a position. The 32-bit path is zero-extended
        // and cannot be negative.
        return v > uint64_t(INT64_MAX) ? -1 : int64_t(v);
    }
    // Moves to pos, which must lie inside the stream.
    bool Seek(int64_t pos)
    {
        if (pos < 0 || pos > FSize) {
            FBad = true;
            return false;
        }
        FStream.SetPosition(pos);
        return true;
    }

private:
    TRSStream& FStream;
    int64_t FSize;
    bool FBad = false;
};

// Additional-information blocks whose length is 64 bits wide in a PSB.
bool HasWideLength(const uint8_t key[4])
{
    // A key missing from this list is read with a 32-bit length even in a PSB; a wrong width
    // misreads the length and puts what follows four bytes off.
    static const char* const keys[] = {
        "LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2", "FEid", "FXid", "PxSD"};
    for (const char* k : keys)
        if (std::memcmp(key, k, 4) == 0) return true;
    return false;
}

struct THeader {
    bool PSB = false;
    int32_t Channels = 0;
    int64_t Width = 0, Height = 0;
    int32_t Depth = 0;
    uint16_t Mode = 0;
};

// Id is signed: 0 and up number the layer's channels, -1 is the transparency and -2 the layer
// mask. Length counts the channel's two-byte compression code as well as its data.
struct TChannelInfo {
    int16_t Id = 0;
    int64_t Length = 0;
};

// What a layer record says.
struct TRecord {
    // The rectangle is signed because a layer may start left of or above the document. Right and
    // Bottom are exclusive: Left -10 and Right 90 make a width of 100.
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    std::vector<TChannelInfo> Channels;
    uint8_t Key[4] = {'n', 'o', 'r', 'm'};
    uint8_t Opacity = 255, Clipping = 0, Flags = 0;
    bool HasMask = false;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    uint8_t MaskDefault = 0;
    std::string Name;
    // 1 and 2 the record of a layer group (after its layers), 3 the divider
    // before them, 0 a layer.
    uint32_t Section = 0;
    bool InHiddenGroup = false;
    // The subtraction is done in 64 bits because the file may hold any pair of values: Right
    // 2147483647 with Left -2147483648 gives 4294967295 instead of overflowing. An inverted
    // rectangle gives a negative size, which ReadLayerChannels turns away.
    int64_t Width() const { return int64_t(Right) - Left; }
    int64_t Height() const { return int64_t(Bottom) - Top; }
    int64_t MaskWidth() const { return int64_t(MaskRight) - MaskLeft; }
    int64_t MaskHeight() const { return int64_t(MaskBottom) - MaskTop; }
};

// A layer being read: the record's layer and, when it has one, its mask.
struct TLayerRead {
    TRSFileLayer Layer;
    TRSFileLayer Mask;
    bool HasMask = false;
    // Set when a colour or transparency channel could not be decoded; ReadLayerInfo then drops the
    // layer with its mask and goes on with the next one.
    bool Failed = false;
};

// Holds the state of reading one document, and its steps depend on their order. The header decides
// FLayout, the colour-mode data and the resources supply the palette, the profile and the flags,
// and only then can layers or the merged picture be decoded. A method that returns false fails the
// whole load, except DecodeChannel, whose failure costs at most one layer or mask. Run turns a
// failure into an aborted progress record.
class TPSDReader {
public:
    TPSDReader(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
        : FIn(stream), FTarget(target), FParams(params), FRequest(request), FProgress(request.Progress())
    {
    }
    void Run();

private:
    bool ReadHeader();
    void StoreHeaderParams();
    bool ReadColourModeData();
    bool ReadResources();
    void ReadResource(uint16_t id, const std::vector<uint8_t>& data);
    void ReadThumbnail(const std::vector<uint8_t>& data);
    bool ReadLayerSection();
    bool ReadLayerInfo(int64_t end);
    bool ReadRecord(TRecord& r, int64_t end);
    bool ReadRecordExtra(TRecord& r, int64_t extraEnd);
    bool ReadLayerChannels(const TRecord& r, TLayerRead& out, int64_t end);
    bool DecodeChannel(int64_t length, int64_t width, int64_t height, int32_t channel, const TLayout& layout,
        TRSBitmap& bitmap, bool mask);
    bool ReadMerged(TRSBitmap& out);
    bool ConvertColours(TRSBitmap& bitmap);
    bool MakePicture(TRSBitmap& picture);
    void TakeSingleLayerAlpha(TRSBitmap& picture);
    void Report();

    TInput FIn;
    TRSBitmap& FTarget;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;

    THeader FHeader;
    TLayout FLayout;
    std::vector<TRGB> FPalette;
    int32_t FTransparentIndex = -1;
    // The position just after the section's length field, and that length. Their sum is where the
    // merged picture starts, whether or not the layers were read.
    int64_t FLayerSectionStart = 0, FLayerSectionLength = 0;
    bool FThumbnailIsPicture = false;
    // Set once the layer records have been parsed, even if no layer was kept. It stops
    // ReadLayerSection from looking for an "Lr16" or "Lr32" block and lets MakePicture consider a
    // single layer's transparency.
    bool FLayersRead = false;
    TRSFileLayers FLayers;
    // Without a real merged picture and with the layers not wanted, each
    // layer is merged into the picture as soon as it is read, and dropped.
    bool FMerging = false;
    int32_t FMergedCount = 0;
    TRSFileLayerMerger FMerger;
    TRSBitmap FMerged;
    std::unique_ptr<TRSICCTransform> FTransform;
    bool FTransformTried = false;
    bool FProfileApplied = false;
};

bool TPSDReader::ReadHeader()
{
    uint8_t h[26];
    // The 26 bytes are signature, version, six reserved bytes, channels, height, width, depth and
    // mode, which is why the offsets jump from 4 to 12 and the height comes before the width.
    if (!FIn.Read(h, 26) || std::memcmp(h, "8BPS", 4) != 0) return false;
    const uint16_t version = RSGetBE16(h + 4);
    FHeader.PSB = version == 2;
    FHeader.Channels = RSGetBE16(h + 12);
    FHeader.Height = RSGetBE32(h + 14);
    FHeader.Width = RSGetBE32(h + 18);
    FHeader.Depth = RSGetBE16(h + 22);
    FHeader.Mode = RSGetBE16(h + 24);
    const int32_t d = FHeader.Depth;
    // Only plain ranges are tested here. Whether depth and mode fit together is left to LayoutOf,
    // and the sides are checked in Run after its ParamsOnly return, so a caller asking for
    // parameters alone gets them even for a picture that cannot be decoded.
    return (version == 1 || version == 2) && FHeader.Channels >= 1 && FHeader.Channels <= 24 &&
        ((d >= 1 && d <= 16) || d == 32) && FHeader.Mode <= 9;
}

void TPSDReader::StoreHeaderParams()
{
    FParams.SetWidth(int32_t(std::min<int64_t>(FHeader.Width, INT32_MAX)));
    FParams.SetHeight(int32_t(std::min<int64_t>(FHeader.Height, INT32_MAX)));
    FParams.OriginalWidth = FParams.Width();
    FParams.OriginalHeight = FParams.Height();
    FParams.BitsPerSample = FHeader.Depth;
    FParams.SamplesPerPixel = FHeader.Channels;
    // These are defaults that later data may replace: resource 1005 the resolution, resource 1057
    // the merged-picture flag. They must therefore be stored before ReadResources runs.
    FParams.SetDpiX(96);
    FParams.SetDpiY(96);
    FParams.SetImageCount(1);
    FParams.PSD_UseMergedImage = true;
    FParams.PSD_Reserved = false;
}

bool TPSDReader::ReadColourModeData()
{
    const int64_t length = FIn.U32();
    if (FIn.Bad() || length > FIn.Left()) return false;
    const int64_t end = FIn.Position() + length;
    // The palette is three planes of 256 bytes, red, green and blue, not triples, so entry 5 is
    // gathered from bytes 517, 261 and 5. Data of any other length is stepped over.
    if (length == 768) {
        uint8_t p[768];
        FIn.Read(p, 768);
        FPalette.resize(256);
        for (int i = 0; i < 256; ++i) FPalette[size_t(i)] = TRGB{p[512 + i], p[256 + i], p[i]};
        FParams.SetColorMap(256, FPalette.data());
    }
    return FIn.Seek(end);
}

// Blocks of "8BIM", id, padded Pascal name, length and padded data until the
// section is used up or a block is not one.
bool TPSDReader::ReadResources()
{
    const int64_t length = FIn.U32();
    if (FIn.Bad() || length > FIn.Left()) return false;
    const int64_t end = FIn.Position() + length;
    while (end - FIn.Position() >= 12) {
        uint8_t sig[4];
        FIn.Read(sig, 4);
        if (std::memcmp(sig, "8BIM", 4) != 0) break;
        const uint16_t id = FIn.U16();
        const int64_t nameLength = FIn.U8();
        // The length byte and the name together are padded to an even size, and the length byte is
        // already read. An empty name skips 1 byte, a name of 3 skips 3 and a name of 4 skips 5.
        if (!FIn.Seek(FIn.Position() + (nameLength + 2) / 2 * 2 - 1)) break;
        const int64_t size = FIn.U32();
        if (FIn.Bad() || size < 1 || size > end - FIn.Position()) break;
        const int64_t next = FIn.Position() + (size + 1) / 2 * 2;
        // The size was checked against the rest of the section, so this cannot allocate more than
        // the file really holds.
        std::vector<uint8_t> data(static_cast<size_t>(size));
        if (!FIn.Read(data.data(), size)) break;
        ReadResource(id, data);
        if (next > end || !FIn.Seek(next)) break;
    }
    // A broken resource only ends the section.
    return FIn.Seek(end);
}

void TPSDReader::ReadResource(uint16_t id, const std::vector<uint8_t>& data)
{
    const uint8_t* d = data.data();
    const size_t n = data.size();
    switch (id) {
    case 1005: // resolution, 16.16 fixed point
        if (n >= 16) {
            // The upper 16 bits are the whole part: 0x00480000 gives 72, and a fraction is
            // dropped. The vertical value sits at offset 8 because two 16-bit unit fields follow
            // the horizontal one.
            FParams.SetDpiX(int32_t(RSGetBE32(d) >> 16));
            FParams.SetDpiY(int32_t(RSGetBE32(d + 8) >> 16));
        }
        break;
    case 1028:
        FParams.IPTC_Info.LoadFromIIM(d, n);
        break;
    case 1036:
        ReadThumbnail(data);
        break;
    case 1039:
        if (FRequest.ReadColorProfile) FParams.InputICCProfile().LoadFromBuffer(d, int64_t(n));
        break;
    case 1047:
        if (n >= 2) FTransparentIndex = RSGetBE16(d);
        break;
    case 1057:
        // Byte 4, after a 32-bit version, tells whether the file has a real merged picture. When
        // it is 0, the picture is built from the layers if any can be used.
        if (n >= 5) FParams.PSD_UseMergedImage = d[4] != 0;
        break;
    case 1058:
        if (FRequest.ReadMetadata && FParams.ReadMetadata) {
            const int32_t dx = FParams.DpiX(), dy = FParams.DpiY();
            RSReadEXIFBlock(d, n, FParams);
            FParams.SetDpiX(dx);
            FParams.SetDpiY(dy);
        }
        break;
    case 1060:
        FParams.SetXMP_Info(std::string(reinterpret_cast<const char*>(d), n));
        break;
    default:
        break;
    }
}

// A JPEG behind a 28-byte header (format 1).
void TPSDReader::ReadThumbnail(const std::vector<uint8_t>& data)
{
    if (data.size() <= 28 || RSGetBE32(data.data()) != 1) return;
    const TRSCodecEntry* jpeg = RSGetCodec(ioJPEG);
    if (!jpeg || !jpeg->Read) return;
    TRSReadOnlyMemoryStream ms(data.data() + 28, data.size() - 28);
    auto bitmap = std::make_unique<TRSBitmap>();
    TIOParams p;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.ReadMetadata = false;
    try {
        jpeg->Read(ms, *bitmap, p, request);
    } catch (const ERSCodecError&) {
        throw;
    } catch (const ERSException&) {
        return; // a broken thumbnail is no thumbnail
    }
    if (progress.Aborted() || bitmap->IsEmpty()) return;
    FParams.EXIF_Bitmap.reset(std::move(bitmap));
}

// ------------------------------------------------------------------ layers

bool TPSDReader::ReadLayerSection()
{
    const int64_t end = FLayerSectionStart + FLayerSectionLength;
    const bool wide = FHeader.PSB;
    const int64_t infoLength = FIn.Length(wide);
    if (FIn.Bad() || infoLength < 0 || infoLength > end - FIn.Position()) return false;
    const int64_t infoEnd = FIn.Position() + infoLength;
    if (infoLength > 0 && !ReadLayerInfo(infoEnd)) return false;
    if (!FIn.Seek(infoEnd)) return false;
    if (FLayersRead || end - FIn.Position() < 4) return true;
    // Documents of 16 and 32 bits keep their layers in an "Lr16" / "Lr32" block
    // after the global mask information.
    const int64_t maskLength = FIn.U32();
    // An unusable mask length is not treated as a failure. No layers are read then, and
    // MakePicture turns to the merged picture unless a named layer was asked for.
    if (FIn.Bad() || maskLength > end - FIn.Position() || !FIn.Seek(FIn.Position() + maskLength)) return true;
    while (end - FIn.Position() >= 12) {
        uint8_t sig[4], key[4];
        FIn.Read(sig, 4);
        FIn.Read(key, 4);
        if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0) break;
        const bool layers = std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0;
        const int64_t length = FIn.Length(wide && HasWideLength(key));
        if (FIn.Bad() || length < 0 || length > end - FIn.Position()) break;
        const int64_t blockEnd = FIn.Position() + length;
        // This leaves the position inside the section; MakePicture seeks to the section's end
        // before it reads the merged picture.
        if (layers) return ReadLayerInfo(blockEnd);
        if (!FIn.Seek(blockEnd)) break;
    }
    return true;
}

bool TPSDReader::ReadLayerInfo(int64_t end)
{
    const int16_t signedCount = int16_t(FIn.U16());
    if (FIn.Bad()) return false;
    // The sign is a flag apart from the number: -3 means three records. Widening before abs keeps
    // -32768 valid as 32768.
    if (signedCount < 0) FParams.PSD_Reserved = true;
    const int32_t count = std::abs(int32_t(signedCount));
    // The smallest record: rectangle, channel count, signature, key, four bytes, extra length.
    if (int64_t(count) * 34 > end - FIn.Position()) return false;
    std::vector<TRecord> records(static_cast<size_t>(count));
    for (TRecord& r : records)
        if (!ReadRecord(r, end)) return false;
    // Groups hold no pixels of their own and are not kept, but the layers of a
    // hidden group are hidden. From the top down a group's record comes first.
    std::vector<bool> enclosing;
    // This is the state at the current depth, while enclosing holds the outer ones. For a hidden
    // group inside a visible one, the inner group's record pushes false and sets hidden to true,
    // its layers take true, and its divider pops false again for the layers below. A divider
    // without an open group changes nothing.
    bool hidden = false;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->Section == 1 || r->Section == 2) {
            enclosing.push_back(hidden);
            hidden = hidden || (r->Flags & 2) != 0;
        } else if (r->Section == 3 && !enclosing.empty()) {
            hidden = enclosing.back();
            enclosing.pop_back();
        }
        r->InHiddenGroup = hidden;
    }
    FLayersRead = true;
    // The channel data follows the last record, in record order, so a layer has to be walked
    // through here even when it is not wanted.
    for (const TRecord& r : records) {
        TLayerRead read;
        if (!ReadLayerChannels(r, read, end)) return false;
        if (read.Failed || read.Layer.Bitmap.IsEmpty()) continue; // removed, with its mask
        if (FMerging) {
            // The order of the terms matters: the layer is converted first, FMerger.Start runs for
            // the first kept layer only, and Add needs both done. The count raised here also tells
            // MakePicture that the result is in FMerged. Masks and rs1g layers reach Add
            // unconverted.
            if ((read.Layer.Bitmap.PixelFormat() != rs1g && !ConvertColours(read.Layer.Bitmap)) ||
                (FMergedCount++ == 0 &&
                    !FMerger.Start(int32_t(FHeader.Width), int32_t(FHeader.Height), clWhite, FMerged)) ||
                !FMerger.Add(read.Layer, read.HasMask && !read.Mask.Bitmap.IsEmpty() ? &read.Mask : nullptr, true))
                return false;
            if (FProgress.Aborted()) return false;
            continue;
        }
        FLayers.push_back(std::move(read.Layer));
        // The mask goes directly after its layer; TakeSingleLayerAlpha depends on this when it
        // looks at entry 1.
        if (read.HasMask && !read.Mask.Bitmap.IsEmpty()) FLayers.push_back(std::move(read.Mask));
        if (FProgress.Aborted()) return false;
    }
    return true;
}

bool TPSDReader::ReadRecord(TRecord& r, int64_t end)
{
    r.Top = int32_t(FIn.U32());
    r.Left = int32_t(FIn.U32());
    r.Bottom = int32_t(FIn.U32());
    r.Right = int32_t(FIn.U32());
    const int32_t channels = FIn.U16();
    const int64_t entry = FHeader.PSB ? 10 : 6;
    if (FIn.Bad() || channels > MaxLayerChannels || channels * entry > end - FIn.Position()) return false;
    r.Channels.resize(size_t(channels));
    for (TChannelInfo& c : r.Channels) {
        c.Id = int16_t(FIn.U16());
        c.Length = FIn.Length(FHeader.PSB);
        if (c.Length < 0) return false;
    }
    uint8_t sig[4];
    FIn.Read(sig, 4);
    FIn.Read(r.Key, 4);
    r.Opacity = FIn.U8();
    r.Clipping = FIn.U8();
    r.Flags = FIn.U8();
    FIn.U8();
    const int64_t extra = FIn.U32();
    if (FIn.Bad() || std::memcmp(sig, "8BIM", 4) != 0 || extra > end - FIn.Position()) return false;
    const int64_t extraEnd = FIn.Position() + extra;
    if (!ReadRecordExtra(r, extraEnd)) return false;
    // ReadRecordExtra may stop anywhere inside the extra data, so the start of the next record is
    // set from the length, not from what was consumed.
    return FIn.Seek(extraEnd);
}

// The mask data, the blending ranges, the name and, among the additional
// blocks after it, the Unicode name ("luni"), which takes the place of the
// name in the record's code page, and the group section ("lsct", "lsdk");
// the extra-data length bounds them all.
bool TPSDReader::ReadRecordExtra(TRecord& r, int64_t extraEnd)
{
    if (extraEnd - FIn.Position() < 4) return true;
    const int64_t maskLength = FIn.U32();
    if (maskLength > extraEnd - FIn.Position()) return false;
    const int64_t maskEnd = FIn.Position() + maskLength;
    // Sixteen bytes of rectangle, the default value and a flags byte make 18. The seek to maskEnd
    // steps over the rest of a longer form, and a shorter block leaves HasMask false.
    if (maskLength >= 18) {
        r.HasMask = true;
        r.MaskTop = int32_t(FIn.U32());
        r.MaskLeft = int32_t(FIn.U32());
        r.MaskBottom = int32_t(FIn.U32());
        r.MaskRight = int32_t(FIn.U32());
        r.MaskDefault = FIn.U8();
    }
    if (!FIn.Seek(maskEnd) || extraEnd - FIn.Position() < 4) return !FIn.Bad();
    const int64_t ranges = FIn.U32();
    if (ranges > extraEnd - FIn.Position() || !FIn.Seek(FIn.Position() + ranges)) return false;
    if (extraEnd - FIn.Position() < 1) return true;
    const int64_t nameLength = FIn.U8();
    if (nameLength > extraEnd - FIn.Position()) return false;
    std::string name(size_t(nameLength), '\0');
    FIn.Read(name.data(), nameLength);
    r.Name = RSCp1252ToUtf8(name);
    // The name field is padded to a multiple of 4 bytes.
    const int64_t blocks = FIn.Position() - nameLength - 1 + (nameLength + 4) / 4 * 4;
    if (FIn.Bad() || blocks > extraEnd || !FIn.Seek(blocks)) return !FIn.Bad();
    while (extraEnd - FIn.Position() >= 12) {
        uint8_t sig[4], key[4];
        FIn.Read(sig, 4);
        FIn.Read(key, 4);
        if (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0) break;
        const int64_t length = FIn.Length(FHeader.PSB && HasWideLength(key));
        if (FIn.Bad() || length < 0 || length > extraEnd - FIn.Position()) break;
        const int64_t next = FIn.Position() + length;
        if (std::memcmp(key, "luni", 4) == 0 && length >= 4) {
            const int64_t units = FIn.U32();
            // The count is checked against the block before the string is sized: a block of 24
            // bytes has room for (24 - 4) / 2 = 10 units. A larger count leaves the name as it
            // was.
            if (units <= (length - 4) / 2) {
                std::u16string text(size_t(units), u'\0');
                for (char16_t& c : text) c = char16_t(FIn.U16());
                while (!text.empty() && text.back() == u'\0') text.pop_back();
                if (!FIn.Bad()) r.Name = RSUtf16ToUtf8(text);
            }
        } else if ((std::memcmp(key, "lsct", 4) == 0 || std::memcmp(key, "lsdk", 4) == 0) && length >= 4) {
            r.Section = FIn.U32();
        }
        if (!FIn.Seek(next)) break;
    }
    return !FIn.Bad();
}

bool TPSDReader::ReadLayerChannels(const TRecord& r, TLayerRead& out, int64_t end)
{
    const int64_t maxSide = FHeader.PSB ? MaxSidePSB : MaxSidePSD;
    // With PSD_Text set, only layers of that name are decoded. The others keep an empty bitmap,
    // which makes ReadLayerInfo drop them.
    const bool named = FParams.PSD_Text.empty() || FParams.PSD_Text == r.Name;
    const int64_t maxPixels = FRequest.Limits.MaxDecodePixels;
    // An empty or oversized rectangle is not an error: the channels are stepped over and the layer
    // is dropped. These checks must come before DecodeChannel, which narrows the sides to int32.
    const bool sized = r.Width() > 0 && r.Height() > 0 && r.Width() <= maxSide && r.Height() <= maxSide &&
        RSCheckedImageBytes(r.Width(), r.Height(), 1, maxPixels) >= 0;
    const bool maskSized = r.HasMask && r.MaskWidth() > 0 && r.MaskHeight() > 0 && r.MaskWidth() <= maxSide &&
        r.MaskHeight() <= maxSide && RSCheckedImageBytes(r.MaskWidth(), r.MaskHeight(), 1, maxPixels) >= 0;
    TRSFileLayer& l = out.Layer;
    l.PosX = r.Left;
    l.PosY = r.Top;
    l.Operation = OperationOfKey(r.Key);
    l.Opacity = r.Opacity / 255.0;
    l.Name = r.Name;
    l.Visible = (r.Flags & 2) == 0 && !r.InHiddenGroup;
    l.Cropped = r.Clipping == 0;
    l.Clipping = r.Clipping != 0;
    for (const TChannelInfo& c : r.Channels) {
        const int64_t start = FIn.Position();
        if (c.Length > end - start) return false;
        const bool isMask = c.Id == -2;
        // A mask is decoded only beside a layer that has a usable size itself, and ids below -2
        // are skipped. After a failed channel the layer's remaining ones are no longer decoded,
        // but they are still stepped over.
        const bool wanted = named && !out.Failed && (isMask ? sized && maskSized : sized && c.Id >= -1);
        if (wanted) {
            TRSBitmap& b = isMask ? out.Mask.Bitmap : l.Bitmap;
            const int64_t w = isMask ? r.MaskWidth() : r.Width(), h = isMask ? r.MaskHeight() : r.Height();
            if (!DecodeChannel(c.Length, w, h, c.Id, FLayout, b, isMask)) out.Failed = !isMask;
            if (isMask && !b.IsEmpty()) out.HasMask = true;
            Report();
            if (FProgress.Aborted()) return false;
        }
        // The next channel is found from the recorded length, whatever DecodeChannel consumed.
        // Without this, one bad channel would shift the ones after it.
        if (!FIn.Seek(start + c.Length)) return false;
    }
    if (out.HasMask) {
        TRSFileLayer& m = out.Mask;
        m.PosX = r.MaskLeft;
        m.PosY = r.MaskTop;
        m.IsMask = true;
        m.Visible = false;
        m.MaskDefault = r.MaskDefault;
        m.Name = r.Name;
    }
    return true;
}

// One channel of a layer (compression code and data, length bytes at the
// stream position) into the bitmap, which is allocated on the first channel
// (zeroed, so absent channels read as 0). Run-length and raw rows are read
// one at a time.
bool TPSDReader::DecodeChannel(
    int64_t length, int64_t width, int64_t height, int32_t channel, const TLayout& layout, TRSBitmap& bitmap, bool mask)
{
    if (length < 2) return false;
    const uint16_t compression = FIn.U16();
    const int64_t n = length - 2;
    const int64_t rowBytes = RowBytes(width, layout.Depth);
    const int64_t countBytes = FHeader.PSB ? 4 : 2;
    std::vector<uint8_t> table, inflated;
    if (compression == 0) {
        // As in the other branches, the data length is first compared with the least the rows can
        // take, so a small file claiming a huge layer is refused before its bitmap is allocated.
        if (rowBytes * height > n) return false;
    } else if (compression == 1) {
        // For 100 rows of 300 bytes in a PSD, a row needs at least (300 + 127) / 128 * 2 = 6 bytes
        // plus 2 for its count, so fewer than 800 bytes are refused.
        if (height * (countBytes + MinPackedRow(rowBytes)) > n) return false;
        table.resize(static_cast<size_t>(height * countBytes));
        if (!FIn.Read(table.data(), int64_t(table.size()))) return false;
    } else if (compression == 2 || compression == 3) {
        // ZIP, without or with prediction: the rows inflated whole. Deflate
        // shrinks at most about a thousand times.
        if (n < 8 || rowBytes * height / 1032 > n) return false;
        std::vector<uint8_t> packed(static_cast<size_t>(n));
        if (!FIn.Read(packed.data(), n)) return false;
        inflated.resize(static_cast<size_t>(rowBytes * height));
        if (!InflateExact(packed.data(), n, inflated.data(), int64_t(inflated.size()))) return false;
        if (compression == 3) UndoPrediction(inflated.data(), width, height, layout.Depth);
    } else {
        return false; // a compression this reader does not take
    }
    // The layer's channels share this bitmap, so the first one to get this far allocates it, and a
    // channel refused earlier leaves it empty. A mask is held as 8-bit grey whatever the
    // document's depth.
    if (bitmap.IsEmpty()) {
        if (!bitmap.Allocate(int32_t(width), int32_t(height), mask ? rs8g : layout.Format)) return false;
        for (int32_t y = 0; y < int32_t(height); ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));
    }
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes)), packed;
    int64_t left = n - int64_t(table.size());
    const bool alpha = channel == -1;
    for (int32_t y = 0; y < int32_t(height); ++y) {
        const uint8_t* src = row.data();
        if (compression == 0) {
            if (!FIn.Read(row.data(), rowBytes)) return false;
        } else if (compression == 1) {
            // The count is cut to what is left of this channel, so a damaged table cannot make the
            // loop read into the next channel. Once nothing is left, the remaining rows are
            // unpacked from no data.
            const int64_t count = std::min<int64_t>(
                left, countBytes == 4 ? RSGetBE32(&table[size_t(4 * y)]) : RSGetBE16(&table[size_t(2 * y)]));
            packed.resize(static_cast<size_t>(count));
            if (!FIn.Read(packed.data(), count)) return false;
            left -= count;
            UnpackRow(packed.data(), packed.data() + count, row.data(), rowBytes);
        } else {
            src = inflated.data() + y * rowBytes;
        }
        if (mask)
            SampleRow8(layout.Depth, src, int32_t(width), bitmap.ScanLine(y));
        else
            PlaceRow(layout, bitmap, channel, y, src, alpha);
    }
    return true;
}

// ------------------------------------------------------------ merged picture

bool TPSDReader::ReadMerged(TRSBitmap& out)
{
    const int64_t w = FHeader.Width, h = FHeader.Height;
    const int32_t channels = FHeader.Channels;
    const uint16_t compression = FIn.U16();
    const int64_t rowBytes = RowBytes(w, FLayout.Depth);
    const int64_t countBytes = FHeader.PSB ? 4 : 2;
    if (FIn.Bad()) return false;
    std::vector<uint8_t> table;
    if (compression == 0) {
        if (rowBytes * h * channels > FIn.Left()) return false;
    } else if (compression == 1) {
        if (h * channels * (countBytes + MinPackedRow(rowBytes)) > FIn.Left()) return false;
        table.resize(size_t(h * channels * countBytes));
        if (!FIn.Read(table.data(), int64_t(table.size()))) return false;
    } else {
        return false; // compressed with a method this reader does not take
    }
    if (RSCheckedImageBytes(w, h, 8) < 0 || !out.Allocate(int32_t(w), int32_t(h), FLayout.Format)) return false;
    std::vector<uint8_t> packed, row(static_cast<size_t>(rowBytes));
    for (int32_t c = 0; c < channels; ++c) {
        const bool alpha = c == FLayout.ColourChannels;
        // With three colour channels, 0 to 2 are colour, 3 goes to the alpha plane and 4 ends the
        // loop. Nothing is read from the stream after this, so the rest need not be skipped.
        if (c > FLayout.ColourChannels) break; // further channels are dropped
        for (int32_t y = 0; y < int32_t(h); ++y) {
            if (compression == 0) {
                if (!FIn.Read(row.data(), rowBytes)) return false;
            } else {
                // The counts are stored channel by channel: with h = 100, row 5 of channel 2 is
                // entry 205, at byte 410 of the table in a PSD or 820 in a PSB.
                const int64_t i = int64_t(c) * h + y;
                const int64_t count =
                    countBytes == 4 ? RSGetBE32(&table[size_t(4 * i)]) : RSGetBE16(&table[size_t(2 * i)]);
                if (count > FIn.Left()) return false;
                packed.resize(size_t(count));
                if (!FIn.Read(packed.data(), count)) return false;
                UnpackRow(packed.data(), packed.data() + count, row.data(), rowBytes);
            }
            PlaceRow(FLayout, out, c, y, row.data(), alpha);
        }
        Report();
        if (FProgress.Aborted()) return false;
    }
    if (out.PixelFormat() == rs8p) {
        out.SetPalette(TRSArrayOfTRGB(FPalette.begin(), FPalette.end()));
        // The transparent index becomes an alpha plane with 0 where a pixel has that index and 255
        // elsewhere. It has to be done while the pixels are still indices, before MakePicture
        // passes the bitmap to ConvertColours.
        if (FTransparentIndex >= 0 && FTransparentIndex < 256) {
            TRSBitmap* a = out.AlphaChannel();
            a->SetFull(false);
            for (int32_t y = 0; y < int32_t(h); ++y) {
                const uint8_t* s = out.ScanLine(y);
                uint8_t* d = a->ScanLine(y);
                for (int32_t x = 0; x < int32_t(w); ++x) d[x] = s[x] == FTransparentIndex ? 0 : 255;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- colours

// rs24RGB, through the file's profile when colour management applies; with
// the native format the bitmap keeps its format and receives the profile.
bool TPSDReader::ConvertColours(TRSBitmap& b)
{
    const bool hasProfile = FParams.HasInputICCProfile() && !FParams.InputICCProfile().IsEmpty();
    if (FRequest.NativePixelFormat) {
        if (hasProfile) b.InputICCProfile().Assign(FParams.InputICCProfile());
        return true;
    }
    if (b.PixelFormat() == rs24RGB && !hasProfile) return true;
    // The transform is attempted once and kept for later bitmaps. The profile's colour space must
    // match the layout, since a CMYK profile cannot interpret RGB samples; on a mismatch no
    // transform is made and the plain conversion at the end is used.
    if (!FTransformTried && hasProfile && FRequest.ApplyColorProfile && RSGlobalSettings().EnableCMS() &&
        FParams.InputICCProfile().IsValid()) {
        FTransformTried = true;
        const uint32_t space = FParams.InputICCProfile().ColorSpace();
        TRSICCPixel in = TRSICCPixel::BGR8;
        bool fits = false;
        if (FLayout.Format == rs24RGB && space == 0x52474220) // 'RGB '
            fits = true;
        else if (FLayout.Format == rsCMYK && space == 0x434D594B) // 'CMYK'
            in = TRSICCPixel::CMYK8Inverted, fits = true;
        else if (FLayout.Format == rsRGB48 && space == 0x52474220)
            in = TRSICCPixel::RGB16, fits = true;
        else if ((FLayout.Format == rs8g) && space == 0x47524159) // 'GRAY'
            in = TRSICCPixel::Gray8, fits = true;
        if (fits) {
            FTransform = std::make_unique<TRSICCTransform>(
                FParams.InputICCProfile(), in, FParams.OutputICCProfile(), TRSICCPixel::BGR8);
            if (!FTransform->IsValid()) FTransform.reset();
        }
    }
    FTransformTried = true;
    if (FTransform && b.PixelFormat() == FLayout.Format) {
        TRSBitmap out;
        if (!out.Allocate(b.Width(), b.Height(), rs24RGB)) return false;
        for (int32_t y = 0; y < b.Height(); ++y) FTransform->Apply(b.ScanLine(y), out.ScanLine(y), b.Width());
        // The rows written above hold colour only, so the alpha plane is copied across before out
        // takes the place of b.
        if (TRSBitmap* a = b.ExistingAlphaChannel()) out.ReplaceAlphaChannel(std::make_unique<TRSBitmap>(*a));
        out.MoveTo(b);
        FProfileApplied = true;
        return true;
    }
    return b.PixelFormat() == rs24RGB || b.ConvertTo(rs24RGB);
}

// A single layer read beside a real merged picture gives the picture its
// transparency, at the layer's place.
void TPSDReader::TakeSingleLayerAlpha(TRSBitmap& picture)
{
    if (FLayers.size() != 1 && !(FLayers.size() == 2 && FLayers[1].IsMask)) return;
    TRSBitmap* la = FLayers[0].Bitmap.ExistingAlphaChannel();
    if (!la) return;
    auto plane = std::make_unique<TRSBitmap>();
    // Where the layer does not reach nothing is shown.
    if (!plane->Allocate(picture.Width(), picture.Height(), rs8g)) return;
    plane->Fill(0);
    // A layer at PosX -10 is copied from its column 10 to column 0 of the plane, one at PosX 20
    // from its column 0 to column 20. Rows work the same way.
    TRSBitmap::CopyRect(*la, *plane, std::max(0, -FLayers[0].PosX), std::max(0, -FLayers[0].PosY), la->Width(),
        la->Height(), std::max(0, FLayers[0].PosX), std::max(0, FLayers[0].PosY));
    plane->SetFull(false);
    picture.ReplaceAlphaChannel(std::move(plane));
}

// The loaded picture: the thumbnail, the named layer, the merged picture, or
// the layers merged when the file has no real merged picture.
bool TPSDReader::MakePicture(TRSBitmap& picture)
{
    if (FThumbnailIsPicture) {
        picture.Assign(*FParams.EXIF_Bitmap);
        return !picture.IsEmpty();
    }
    if (!FParams.PSD_Text.empty()) {
        // A name that matches no layer fails the load instead of falling back to the merged
        // picture. If several kept layers share the name, the first in file order is used.
        if (FLayers.empty()) return false;
        return picture.Assign(FLayers[0].Bitmap);
    }
    if (FMergedCount > 0) {
        if (!FMerger.Finish()) return false;
        FMerged.MoveTo(picture);
        return true;
    }
    if (FParams.PSD_UseMergedImage || FLayers.empty()) {
        if (!FIn.Seek(FLayerSectionStart + FLayerSectionLength) || !ReadMerged(picture)) return false;
        if (!ConvertColours(picture)) return false;
        if (FLayersRead) TakeSingleLayerAlpha(picture);
        return true;
    }
    return RSMergeFileLayers(FLayers, int32_t(FHeader.Width), int32_t(FHeader.Height), clWhite, picture);
}

void TPSDReader::Report()
{
    const int64_t size = FIn.Size();
    if (size > 0) FProgress.Report(int32_t(FIn.Position() * 100 / size));
}

void TPSDReader::Run()
{
    if (!ReadHeader()) {
        FProgress.Abort();
        return;
    }
    StoreHeaderParams();
    FLayout = LayoutOf(FHeader.Depth, FHeader.Mode, FHeader.Channels);
    if (!ReadColourModeData() || !ReadResources()) {
        FProgress.Abort();
        return;
    }
    FLayerSectionLength = FIn.Length(FHeader.PSB);
    FLayerSectionStart = FIn.Position();
    if (FIn.Bad() || FLayerSectionLength < 0 || FLayerSectionLength > FIn.Left()) {
        FProgress.Abort();
        return;
    }
    if (FRequest.ParamsOnly) return;
    const int64_t maxSide = FHeader.PSB ? MaxSidePSB : MaxSidePSD;
    // A combination this reader does not take fails rather than giving an empty picture.
    if (FLayout.Format == rsNull || FHeader.Width < 1 || FHeader.Height < 1 || FHeader.Width > maxSide ||
        FHeader.Height > maxSide ||
        RSCheckedImageBytes(FHeader.Width, FHeader.Height, 1, FRequest.Limits.MaxDecodePixels) < 0) {
        FProgress.Abort();
        return;
    }
    // The resources have been read by now, so the thumbnail is known. When it serves as the
    // picture, neither the layers nor the merged picture is decoded.
    FThumbnailIsPicture = FParams.GetThumbnail() && FParams.EXIF_Bitmap && !FParams.EXIF_Bitmap->IsEmpty();
    const bool handOver = FRequest.Layers && FParams.PSD_LoadLayers;
    const bool wantLayers =
        !FThumbnailIsPicture && (FParams.PSD_LoadLayers || !FParams.PSD_UseMergedImage || !FParams.PSD_Text.empty());
    // Merging while reading avoids holding every layer in memory. It is ruled out when the caller
    // takes the layers, when one named layer is the picture, or when the stored merged picture is
    // used.
    FMerging = wantLayers && !handOver && !FParams.PSD_UseMergedImage && FParams.PSD_Text.empty();
    if (wantLayers && FLayerSectionLength > 0 && !ReadLayerSection()) {
        FProgress.Abort();
        return;
    }
    // Conversion must come before MakePicture, which assigns or merges these bitmaps. Layers
    // merged while reading are not in this list, so they are not converted twice.
    for (TRSFileLayer& l : FLayers)
        if (!l.IsMask && l.Bitmap.PixelFormat() != rs1g && !ConvertColours(l.Bitmap)) {
            FProgress.Abort();
            return;
        }
    TRSBitmap picture;
    if (!MakePicture(picture) || FProgress.Aborted()) {
        FProgress.Abort();
        return;
    }
    // The pixels are in the output profile's colours now; a later save must
    // not describe them with the file's profile.
    if (FProfileApplied) FParams.InputICCProfile().Assign(FParams.OutputICCProfile());
    // The layers are moved out only after MakePicture, which may still need their bitmaps.
    if (handOver)
        for (TRSFileLayer& l : FLayers) FRequest.Layers->push_back(std::move(l));
    picture.MoveTo(FTarget);
}

} // namespace

// A read that Run gives up shows as an aborted progress record and leaves target as it was,
// because Run fills it in its last step. A ParamsOnly request does not touch it either.
void PSDRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TPSDReader(stream, target, params, request).Run();
}
