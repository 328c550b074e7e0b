// PSD / PSB writing: header, colour-mode data, image resources, the layers
// with run-length channels, and the merged picture.
#include "codecs/psd/psd.h"
#include "codecs/psd/psdformat.h"

#include "codecs/rscodec.h"
#include "codecs/rsfilelayers.h"
#include "core/base/rsbytes.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/base/rstext.h"
#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace RSPSD;

namespace {

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& b, uint16_t v)
{
    RSAppendBE16(b, v);
}
void Put32(TBytes& b, uint32_t v)
{
    RSAppendBE32(b, v);
}
// A wide length takes eight bytes, high half first, and a narrow one takes four. Callers pass
// FPSB, so the same code serves both document kinds.
void PutLength(TBytes& b, uint64_t v, bool wide)
{
    if (wide) Put32(b, uint32_t(v >> 32));
    Put32(b, uint32_t(v));
}
void PutBytes(TBytes& b, const void* p, size_t n)
{
    const uint8_t* s = static_cast<const uint8_t*>(p);
    b.insert(b.end(), s, s + n);
}
// Pads until the distance from offset from, not the whole buffer size, is a multiple. With from
// 20, size 31 and multiple 4 the distance is 11, so one byte is added. The multiple must not be
// zero.
void PadTo(TBytes& b, size_t from, size_t multiple, uint8_t value = 0)
{
    while ((b.size() - from) % multiple != 0) b.push_back(value);
}
// A count of UTF-16 code units and the big-endian units.
void PutUnicode(TBytes& b, const std::string& utf8)
{
    const std::u16string s = RSUtf8ToUtf16(utf8);
    // The count is in code units, not characters: a character outside the basic plane becomes a
    // surrogate pair and counts as two. No terminator is added.
    Put32(b, uint32_t(s.size()));
    for (char16_t c : s) Put16(b, uint16_t(c));
}

// The mode, depth and colour channels a pixel format is written with, and the
// format layers are converted to; false for formats without a PSD form.
bool WriteLayout(TRSPixelFormat f, TLayout& l, TRSPixelFormat& layerFormat)
{
    layerFormat = f;
    switch (f) {
    case rs1g:
        l = TLayout{rs1g, 1, mBitmap, 1};
        return true;
    case rs8p:
        l = TLayout{rs8p, 8, mIndexed, 1};
        return true;
    case rs8g:
        l = TLayout{rs8g, 8, mGray, 1};
        return true;
    case rs16g:
        l = TLayout{rs16g, 16, mGray, 1};
        return true;
    case rs24RGB:
        l = TLayout{rs24RGB, 8, mRGB, 3};
        return true;
    // 32-bit pictures share the 24-bit layout, and their layers are converted to rs24RGB. This
    // keeps FLayerFormat from ever being rs32RGB, which PrepareLayer relies on when it takes over
    // the alpha.
    case rs32RGB:
        l = TLayout{rs24RGB, 8, mRGB, 3};
        layerFormat = rs24RGB;
        return true;
    case rsRGB48:
        l = TLayout{rsRGB48, 16, mRGB, 3};
        return true;
    case rsCMYK:
        l = TLayout{rsCMYK, 8, mCMYK, 4};
        return true;
    case rsCIELab:
        l = TLayout{rsCIELab, 8, mLab, 3};
        return true;
    default:
        return false;
    }
}

// One layer ready to be written: its record fields and encoded channels.
struct TOutLayer {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    // Ids and Channels run in parallel: Channels[i] holds the complete encoded data of channel
    // Ids[i], and Record takes its length from there.
    std::vector<int16_t> Ids;
    std::vector<TBytes> Channels;
    // Has no initial value; PrepareLayer fills it from the layer's operation before Record copies
    // it out.
    uint8_t Key[4];
    uint8_t Opacity = 255, Flags = 0;
    bool Clipping = false;
    // Set together with a channel of id -2. When false, Record writes an empty mask block and the
    // mask fields below are ignored.
    bool HasMask = false;
    int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    uint8_t MaskDefault = 0;
    std::string Name; // in Windows-1252
    std::string UnicodeName;
};

// Writes one document per object through Run. Prepare picks the picture, layout and limits that
// the other methods read, so it must come first. LayerSection then encodes the layers into memory,
// and only after that do the header, palette, resources, layers and merged picture go to the
// stream in file order. Failure is signalled by aborting the request's progress, not by a return
// value.
class TPSDWriter {
public:
    TPSDWriter(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
        : FOut(stream), FSource(source), FParams(params), FRequest(request), FProgress(request.Progress())
    {
    }
    void Run();

private:
    bool Prepare();
    TBytes Header() const;
    TBytes ColourModeData();
    TBytes Resources();
    void Resource(TBytes& b, uint16_t id, const TBytes& data) const;
    TBytes VersionInfo() const;
    TBytes Thumbnail() const;
    int32_t TransparentIndex();
    bool LayerSection(TBytes& out);
    bool PrepareLayer(const TRSFileLayer& layer, const TRSFileLayer* mask, TOutLayer& out);
    void Record(TBytes& b, const TOutLayer& l) const;
    TBytes EncodeChannel(TRSBitmap& bitmap, const TLayout& layout, int32_t channel) const;
    bool Merged();
    void Write(const TBytes& b) { FOut.WriteBuffer(b.data(), int64_t(b.size())); }

    TRSStream& FOut;
    TRSBitmap& FSource;
    TIOParams& FParams;
    TRSCodecRequest& FRequest;
    TRSProgressRec& FProgress;
    TRSBitmap FCopy; // the merged picture when it must be changed first
    // Points at FSource or FCopy, never at memory it owns. It is null until Prepare has run.
    TRSBitmap* FMerged = nullptr;
    TLayout FLayout;
    TRSPixelFormat FLayerFormat = rs24RGB;
    bool FPSB = false;
    int32_t FChannels = 0;
};

bool TPSDWriter::Prepare()
{
    FMerged = &FSource;
    FPSB = FParams.PSD_LargeDocument;
    // An empty layer list counts as no layers, so a bitmap or indexed picture then keeps its own
    // format.
    const bool layered = FRequest.Layers && !FRequest.Layers->empty();
    TRSPixelFormat f = FSource.PixelFormat();
    // Bitmap and indexed documents cannot hold layers of their own colours.
    if (layered && (f == rs1g || f == rs8p)) {
        // The conversion works on a copy so that the caller's bitmap keeps its format. An indexed
        // picture with layers is thus written as 8-bit RGB with three colour channels.
        if (!FCopy.Assign(FSource) || !FCopy.ConvertTo(rs24RGB)) return false;
        FMerged = &FCopy;
        f = rs24RGB;
    }
    // Uses f rather than the source's format, since f may just have been changed to rs24RGB. An
    // unsupported format fails here, before anything is written.
    if (!WriteLayout(f, FLayout, FLayerFormat)) return false;
    FChannels = RSPixelFormatChannelCount(f);
    const int64_t maxSide = FPSB ? MaxSidePSB : MaxSidePSD;
    return FMerged->Width() >= 1 && FMerged->Height() >= 1 && FMerged->Width() <= maxSide &&
        FMerged->Height() <= maxSide;
}

TBytes TPSDWriter::Header() const
{
    TBytes b;
    PutBytes(b, "8BPS", 4);
    Put16(b, FPSB ? 2 : 1);
    b.resize(b.size() + 6, 0);
    Put16(b, uint16_t(FChannels));
    Put32(b, uint32_t(FMerged->Height()));
    Put32(b, uint32_t(FMerged->Width()));
    Put16(b, uint16_t(FLayout.Depth));
    Put16(b, FLayout.Mode);
    return b;
}

TBytes TPSDWriter::ColourModeData()
{
    TBytes b;
    // Only indexed documents carry data here; the others still need the four-byte zero length to
    // keep the next section in place.
    if (FLayout.Format != rs8p) {
        Put32(b, 0);
        return b;
    }
    Put32(b, 768);
    std::array<uint8_t, 768> p{};
    for (int32_t i = 0; i < 256; ++i) {
        const TRGB c = FMerged->PaletteEntry(i);
        // The palette is stored as planes, not triplets: all reds, then all greens, then all
        // blues. Entry 3 lands at bytes 3, 259 and 515.
        p[size_t(i)] = c.r;
        p[size_t(256 + i)] = c.g;
        p[size_t(512 + i)] = c.b;
    }
    PutBytes(b, p.data(), p.size());
    return b;
}

// Appends one resource block: 12 bytes of header, then the data, padded to an even size. The size
// field leaves out the padding, so 5 data bytes are announced as 5 but the block takes 18 bytes.
void TPSDWriter::Resource(TBytes& b, uint16_t id, const TBytes& data) const
{
    PadTo(b, 0, 2);
    PutBytes(b, "8BIM", 4);
    Put16(b, id);
    Put16(b, 0); // empty name, padded
    Put32(b, uint32_t(data.size()));
    PutBytes(b, data.data(), data.size());
    PadTo(b, 0, 2);
}

// Version information: version 1, whether the merged picture is real, the
// writer and reader names, file version 1.
TBytes TPSDWriter::VersionInfo() const
{
    TBytes b;
    Put32(b, 1);
    // LayerSection can switch this flag on, so it has to run before the resources are built.
    b.push_back(FParams.PSD_UseMergedImage ? 1 : 0);
    PutUnicode(b, "Rastrum " + RSGlobalSettings().RastrumVersion().VersionStr());
    PutUnicode(b, "Rastrum 2022");
    Put32(b, 1);
    return b;
}

// The thumbnail as a JPEG behind its 28-byte header; empty when it cannot be made.
TBytes TPSDWriter::Thumbnail() const
{
    const TRSCodecEntry* jpeg = RSGetCodec(ioJPEG);
    if (!jpeg || !jpeg->Write) return {};
    // Works on a copy because the conversion to rs24RGB would otherwise change the caller's
    // thumbnail. EXIF_Bitmap must not be null here; Resources checks that before calling.
    TRSBitmap copy(*FParams.EXIF_Bitmap);
    if (copy.IsEmpty() || (copy.PixelFormat() != rs24RGB && !copy.ConvertTo(rs24RGB))) return {};
    TRSMemoryStream ms;
    TIOParams p;
    p.JPEG_Quality = 80;
    // A progress record of its own keeps the JPEG writer from reporting into, or aborting, the
    // save of the document. If it aborts, only the thumbnail is dropped.
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    try {
        jpeg->Write(ms, copy, p, request);
    } catch (const ERSCodecError&) {
        // Codec errors go on to the caller. The handler below turns other library exceptions into
        // a missing thumbnail, so this one must stay first in case the types are related.
        throw;
    } catch (const ERSException&) {
        return {};
    }
    if (progress.Aborted()) return {};
    const int64_t w = copy.Width(), h = copy.Height();
    TBytes b;
    Put32(b, 1);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    Put32(b, uint32_t(w * 3));
    Put32(b, uint32_t(w * h * 3));
    Put32(b, uint32_t(ms.Size()));
    Put16(b, 24);
    Put16(b, 1);
    PutBytes(b, ms.Memory(), size_t(ms.Size()));
    return b;
}

// The palette index that only transparent pixels use, -1 when there is none.
int32_t TPSDWriter::TransparentIndex()
{
    TRSBitmap* a = FMerged->ExistingAlphaChannel();
    if (FLayout.Format != rs8p || !a || a->Full()) return -1;
    std::array<bool, 256> clear{}, shown{};
    for (int32_t y = 0; y < FMerged->Height(); ++y) {
        const uint8_t* s = FMerged->ScanLine(y);
        const uint8_t* t = a->ScanLine(y);
        // Only an alpha of exactly 0 counts as clear; a partly transparent pixel marks its index
        // as shown.
        for (int32_t x = 0; x < FMerged->Width(); ++x) (t[x] == 0 ? clear : shown)[s[x]] = true;
    }
    // The lowest fitting index wins. An index used by both a clear and a visible pixel is
    // rejected, because declaring it transparent would make the visible pixel vanish as well.
    for (int32_t i = 0; i < 256; ++i)
        if (clear[size_t(i)] && !shown[size_t(i)]) return i;
    return -1;
}

TBytes TPSDWriter::Resources()
{
    TBytes b;
    TBytes r;
    // The resolution is 16.16 fixed point, so 300 becomes 300 * 65536 = 19660800. The upper clamp
    // of 32767 keeps the shifted value within a signed 32-bit number.
    Put32(r, uint32_t(std::clamp(FParams.DpiX(), 0, 32767)) << 16);
    Put16(r, 1);
    Put16(r, 1);
    Put32(r, uint32_t(std::clamp(FParams.DpiY(), 0, 32767)) << 16);
    Put16(r, 1);
    Put16(r, 1);
    Resource(b, 1005, r);
    // The resource is left out when no index qualifies, since -1 cannot be stored as an index.
    if (const int32_t index = TransparentIndex(); index >= 0) {
        r.clear();
        Put16(r, uint16_t(index));
        Resource(b, 1047, r);
    }
    if (FParams.IPTC_Info.Count() > 0) {
        const TBytes iptc = FParams.IPTC_Info.SaveToIIM();
        if (!iptc.empty()) Resource(b, 1028, iptc);
    }
    if (FParams.HasInputICCProfile() && !FParams.InputICCProfile().IsEmpty())
        Resource(b, 1039, FParams.InputICCProfile().Bytes());
    if (FParams.EXIF_Bitmap && !FParams.EXIF_Bitmap->IsEmpty()) {
        const TBytes thumb = Thumbnail();
        if (!thumb.empty()) Resource(b, 1036, thumb);
    }
    Resource(b, 1057, VersionInfo());
    if (!FParams.XMP_Info().empty()) {
        const std::string& x = FParams.XMP_Info();
        Resource(b, 1060, TBytes(x.begin(), x.end()));
    }
    if (FParams.EXIF_HasEXIFData) Resource(b, 1058, RSBuildEXIFBlock(FParams, false));
    PadTo(b, 0, 2);
    TBytes out;
    // The section length covers the padded blocks but not its own four bytes.
    Put32(out, uint32_t(b.size()));
    PutBytes(out, b.data(), b.size());
    return out;
}

// ---------------------------------------------------------------- layers

// Compression 1, the row-count table and the run-length rows of one channel.
TBytes TPSDWriter::EncodeChannel(TRSBitmap& bitmap, const TLayout& layout, int32_t channel) const
{
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const int64_t rowBytes = RowBytes(w, layout.Depth);
    const size_t countBytes = FPSB ? 4 : 2;
    TBytes b;
    Put16(b, 1);
    // Reserves the row-count table with zeros, because each count is known only after its row is
    // packed. For 100 rows the packed data starts at byte 202 in a PSD and at byte 402 in a PSB.
    b.resize(2 + size_t(h) * countBytes, 0);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int32_t y = 0; y < h; ++y) {
        TakeRow(layout, bitmap, channel, y, row.data());
        const size_t before = b.size();
        PackRow(row.data(), rowBytes, b);
        // The bytes the row added are its packed size. The table is addressed by index after
        // packing, since PackRow may make the vector move its storage.
        const uint32_t count = uint32_t(b.size() - before);
        if (FPSB)
            RSPutBE32(&b[2 + 4 * size_t(y)], count);
        else
            RSPutBE16(&b[2 + 2 * size_t(y)], uint16_t(count));
    }
    return b;
}

// Converts a copy of the layer (and its mask) to the document's format, with
// an alpha plane, and encodes its channels in the order -1, 0 .. n - 1, -2.
bool TPSDWriter::PrepareLayer(const TRSFileLayer& layer, const TRSFileLayer* mask, TOutLayer& out)
{
    TRSBitmap copy;
    if (!copy.Assign(layer.Bitmap)) return false;
    // Has to happen while the copy is still rs32RGB: the next line converts it to FLayerFormat,
    // which has no fourth channel to take alpha from. An alpha plane that already exists is left
    // as it is.
    if (copy.PixelFormat() == rs32RGB && !copy.ExistingAlphaChannel()) copy.SyncAlphaFrom32(true, false);
    if (copy.PixelFormat() != FLayerFormat && !copy.ConvertTo(FLayerFormat)) return false;
    // LayerSection returns early for bitmap documents, so layers that get here do have an alpha
    // channel.
    const bool alpha = FLayout.Mode != mBitmap;
    if (alpha && !copy.AlphaChannel()) return false;
    out.Left = layer.PosX;
    out.Top = layer.PosY;
    // The sum is made in 64 bits and capped, so a layer far to the right cannot overflow. A
    // position of 2147483600 with a width of 100 gives 2147483647.
    out.Right = int32_t(std::min<int64_t>(int64_t(layer.PosX) + copy.Width(), INT32_MAX));
    out.Bottom = int32_t(std::min<int64_t>(int64_t(layer.PosY) + copy.Height(), INT32_MAX));
    if (alpha) {
        out.Ids.push_back(-1);
        out.Channels.push_back(EncodeChannel(copy, FLayout, -1));
    }
    for (int32_t c = 0; c < FLayout.ColourChannels; ++c) {
        out.Ids.push_back(int16_t(c));
        out.Channels.push_back(EncodeChannel(copy, FLayout, c));
    }
    if (mask && !mask->Bitmap.IsEmpty()) {
        TRSBitmap m;
        // The mask must match the document's depth, because the rows of every channel are read
        // with that depth.
        if (!m.Assign(mask->Bitmap) || !m.ConvertTo(FLayout.Depth == 16 ? rs16g : rs8g)) return false;
        m.RemoveAlphaChannel();
        // The mask is encoded as channel 0 of a one-channel grey picture, whatever the document's
        // own mode is.
        const TLayout ml{m.PixelFormat(), FLayout.Depth, mGray, 1};
        out.HasMask = true;
        out.MaskDefault = mask->MaskDefault;
        out.MaskLeft = mask->PosX;
        out.MaskTop = mask->PosY;
        out.MaskRight = int32_t(std::min<int64_t>(int64_t(mask->PosX) + m.Width(), INT32_MAX));
        out.MaskBottom = int32_t(std::min<int64_t>(int64_t(mask->PosY) + m.Height(), INT32_MAX));
        out.Ids.push_back(-2);
        out.Channels.push_back(EncodeChannel(m, ml, 0));
    }
    KeyOfOperation(layer.Operation, out.Key);
    // The clamp comes first so that out-of-range opacities end up at 0 or 255 instead of wrapping
    // in the byte.
    out.Opacity = uint8_t(RSTruncSat<int32_t>(std::clamp(layer.Opacity, 0.0, 1.0) * 255.0));
    out.Flags = layer.Visible ? 0 : 2;
    out.Clipping = layer.Clipping;
    out.Name = RSUtf8ToCp1252(layer.Name);
    out.UnicodeName = layer.Name;
    // The length byte holds at most 255.
    if (out.Name.size() > 255) out.Name.resize(255);
    return true;
}

// Appends the record of one layer; the pixel data follows later, after all records. Lengths that
// depend on what comes after them are written as zero and patched at the end.
void TPSDWriter::Record(TBytes& b, const TOutLayer& l) const
{
    Put32(b, uint32_t(l.Top));
    Put32(b, uint32_t(l.Left));
    Put32(b, uint32_t(l.Bottom));
    Put32(b, uint32_t(l.Right));
    Put16(b, uint16_t(l.Ids.size()));
    for (size_t i = 0; i < l.Ids.size(); ++i) {
        Put16(b, uint16_t(l.Ids[i]));
        // The length covers the compression word and the row-count table as well as the packed
        // rows, as EncodeChannel returns them in one block.
        PutLength(b, l.Channels[i].size(), FPSB);
    }
    PutBytes(b, "8BIM", 4);
    PutBytes(b, l.Key, 4);
    b.push_back(l.Opacity);
    b.push_back(l.Clipping ? 1 : 0);
    b.push_back(l.Flags);
    b.push_back(0);
    const size_t extraAt = b.size();
    Put32(b, 0);
    if (l.HasMask) {
        // The mask block has 20 bytes: 16 for the rectangle, one for the default value, one for
        // the flags and two of padding. Keep this number in step with the fields below.
        Put32(b, 20);
        Put32(b, uint32_t(l.MaskTop));
        Put32(b, uint32_t(l.MaskLeft));
        Put32(b, uint32_t(l.MaskBottom));
        Put32(b, uint32_t(l.MaskRight));
        b.push_back(l.MaskDefault); // the mask's value outside its rectangle
        b.push_back(0); // flags
        Put16(b, 0);
    } else {
        Put32(b, 0);
    }
    Put32(b, 0); // blending ranges
    // The padding counts from the length byte: "Background" takes 1 + 10 bytes and gets one more
    // to reach 12, while "Sky" fills 4 exactly.
    const size_t nameAt = b.size();
    b.push_back(uint8_t(l.Name.size()));
    PutBytes(b, l.Name.data(), l.Name.size());
    PadTo(b, nameAt, 4, 1);
    // The whole name in UTF-16 ("luni"), which readers prefer to the one in a code page.
    PutBytes(b, "8BIMluni", 8);
    const size_t uniAt = b.size();
    Put32(b, 0);
    PutUnicode(b, l.UnicodeName);
    PadTo(b, uniAt + 4, 4);
    // The length includes the padding but not its own four bytes. "Sky" needs 4 + 6 bytes, is
    // padded to 12, and 12 is stored.
    RSPutBE32(&b[uniAt], uint32_t(b.size() - uniAt - 4));
    // Must come last, as the extra data spans the mask block, the blending ranges and both names.
    RSPutBE32(&b[extraAt], uint32_t(b.size() - extraAt - 4));
}

bool TPSDWriter::LayerSection(TBytes& out)
{
    // Bitmap and indexed documents hold no layers (ImageMagick refuses
    // indexed ones that do).
    if (FLayout.Mode == mBitmap || FLayout.Mode == mIndexed) {
        // An empty section is still written as a zero length, because the merged picture is
        // expected right after it.
        PutLength(out, 0, FPSB);
        return true;
    }
    TRSFileLayers single;
    TRSFileLayers* list = FRequest.Layers;
    // Without layers the picture doubles as a single layer. The merged image is then switched on
    // in the caller's params, which both VersionInfo and Merged read later.
    if (!list || list->empty()) {
        // The merged picture itself is the one layer.
        FParams.PSD_UseMergedImage = true;
        single.emplace_back();
        single.back().Bitmap.Assign(*FMerged);
        single.back().Name = "Background";
        list = &single;
    }
    std::vector<TOutLayer> layers;
    for (size_t i = 0; i < list->size(); ++i) {
        const TRSFileLayer& l = (*list)[i];
        // Masks are not layers of their own; they are picked up with the layer just before them. A
        // mask that follows an empty layer, or another mask, is therefore dropped.
        if (l.IsMask) continue;
        if (l.Bitmap.IsEmpty()) continue;
        const TRSFileLayer* mask = i + 1 < list->size() && (*list)[i + 1].IsMask ? &(*list)[i + 1] : nullptr;
        layers.emplace_back();
        if (!PrepareLayer(l, mask, layers.back())) return false;
        // Layers take the first half of the progress and Merged the second. With four entries the
        // third one reports 150 / 4 = 37.
        FProgress.Report(int32_t(50 * (i + 1) / list->size()));
        if (FProgress.Aborted()) return false;
    }
    // The count field is a signed 16-bit number in which a negative value has a meaning of its
    // own, so larger counts are refused.
    if (layers.size() > 32767) return false;
    TBytes info;
    Put16(info, uint16_t(layers.size()));
    // All records come first, then all channel data in the same layer and channel order. Readers
    // find the data only by adding up the lengths in the records, so the two loops must stay in
    // step.
    for (const TOutLayer& l : layers) Record(info, l);
    for (const TOutLayer& l : layers)
        for (const TBytes& c : l.Channels) PutBytes(info, c.data(), c.size());
    PadTo(info, 0, 4);
    TBytes section;
    // Two nested lengths: the inner one covers the padded layer info, the outer one also the inner
    // length field and the four bytes of mask information. For 1000 bytes of info a PSD stores
    // 1000 and then 1008 outside it, a PSB 1000 and 1012.
    PutLength(section, info.size(), FPSB);
    PutBytes(section, info.data(), info.size());
    Put32(section, 0); // global layer mask information
    PutLength(out, section.size(), FPSB);
    PutBytes(out, section.data(), section.size());
    return true;
}

// ---------------------------------------------------------- merged picture

bool TPSDWriter::Merged()
{
    TRSBitmap white;
    TRSBitmap* picture = FMerged;
    if (!FParams.PSD_UseMergedImage) {
        // No real merged picture: a white one of the same size and format.
        if (FMerged->PixelFormat() == rs8p) {
            // The palette's lightest entry.
            if (!white.Allocate(FMerged->Width(), FMerged->Height(), rs8p)) return false;
            white.SetPalette(FMerged->Palette());
            // Starting at -1 lets even a black entry win. The strict comparison keeps the first of
            // equally light entries, and an empty palette leaves index 0.
            int32_t best = 0, light = -1;
            for (int32_t i = 0; i < FMerged->PaletteLength(); ++i) {
                const TRGB c = FMerged->PaletteEntry(i);
                if (c.r + c.g + c.b > light) best = i, light = c.r + c.g + c.b;
            }
            for (int32_t y = 0; y < white.Height(); ++y) std::memset(white.ScanLine(y), best, size_t(white.Width()));
        } else if (!white.AllocateAndFill(FMerged->Width(), FMerged->Height(), clWhite, 255) ||
            !white.ConvertTo(FMerged->PixelFormat())) {
            return false;
        }
        picture = &white;
    }
    const int32_t h = picture->Height();
    const size_t countBytes = FPSB ? 4 : 2;
    std::vector<TBytes> channels;
    // All channels are encoded before anything is written, because the row counts of every channel
    // have to precede the first packed row.
    for (int32_t c = 0; c < FChannels; ++c) {
        channels.push_back(EncodeChannel(*picture, FLayout, c));
        FProgress.Report(50 + 50 * (c + 1) / FChannels);
        if (FProgress.Aborted()) return false;
    }
    TBytes head;
    Put16(head, 1);
    // EncodeChannel starts each channel with its own compression word, but the merged picture has
    // just one, so the two bytes are skipped. Three channels of 100 rows in a PSD give a head of 2
    // + 3 * 200 = 602 bytes.
    for (const TBytes& c : channels) PutBytes(head, c.data() + 2, size_t(h) * countBytes);
    Write(head);
    for (const TBytes& c : channels)
        FOut.WriteBuffer(c.data() + 2 + size_t(h) * countBytes, int64_t(c.size() - 2 - size_t(h) * countBytes));
    return true;
}

void TPSDWriter::Run()
{
    if (!Prepare()) {
        FProgress.Abort();
        return;
    }
    TBytes layers;
    // The layers are built before the first write, so a failure or abort up to this point leaves
    // the stream untouched. It also settles the merged-image flag before Resources stores it.
    if (!LayerSection(layers)) {
        FProgress.Abort();
        return;
    }
    Write(Header());
    Write(ColourModeData());
    Write(Resources());
    Write(layers);
    // Clearing alone would keep the capacity; the memory is given back before Merged encodes the
    // whole picture again.
    layers.clear();
    layers.shrink_to_fit();
    if (!Merged()) FProgress.Abort();
}

} // namespace

// Returns nothing, so callers learn of a failure from the request's progress. When there are no
// layers to write, params may come back with PSD_UseMergedImage set.
void PSDWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request)
{
    TPSDWriter(stream, source, params, request).Run();
}
