// Composing GIF animations, and the frames an I/O object keeps between loads.
#include "codecs/gif/gifcompose.h"

#include "codecs/rscodec.h"
#include "core/base/rsnumeric.h"
#include "core/pixels/rsimagelist.h"
#include "core/pixels/rsquantizer.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace rsgif {

namespace {

// The canvas of an animation: the logical screen, widened to the largest frame.
void ScreenSize(const TFile& file, int32_t& w, int32_t& h)
{
    // A frame counts by its size alone, not by its offset, so one that hangs over the edge does
    // not widen the canvas. On a 100 wide screen, a frame 50 wide at Left 80 keeps the width at
    // 100, and Clip leaves it 20 columns.
    w = file.ScreenWidth;
    h = file.ScreenHeight;
    for (const TFrame& f : file.Frames) {
        w = std::max(w, f.Width);
        h = std::max(h, f.Height);
    }
}

// A screen larger than its frames could fill is allowed up to 16 M pixels.
bool PlausibleScreen(const TFile& file, int64_t pixels)
{
    int64_t decodable = int64_t(1) << 24;
    // The cap at half the int64_t range keeps the running sum from overflowing, however many
    // frames the file has.
    for (const TFrame& f : file.Frames) decodable = std::min<int64_t>(decodable + MaxDecodablePixels(f), INT64_MAX / 2);
    return pixels <= decodable;
}

} // namespace

// ------------------------------------------------------------------ composer

bool TComposer::Begin(const TFile& file, bool native, bool transparency, int64_t maxPixels)
{
    // All state of an earlier run is reset, so a composer can be begun again. FPrevDisposal 0
    // makes the first Draw dispose of nothing, and FHighest starts at the lowest format and can
    // only rise.
    FNative = native;
    FTransparency = transparency;
    FDrawn = 0;
    FHighest = rs1g;
    FGlobalOnly = true;
    FPrevDisposal = 0;
    FPrev = {};
    FHasSaved = false;
    int32_t w = 0, h = 0;
    ScreenSize(file, w, h);
    // The sizes come from the file, so they are checked before anything is allocated for them.
    if (w <= 0 || h <= 0 || !PlausibleScreen(file, int64_t(w) * h) || RSCheckedImageBytes(w, h, 1, maxPixels) < 0)
        return false;
    if (!FCanvas.Allocate(w, h, rs24RGB)) return false;
    Fill({0, 0, w, h}, file.Background());
    // Fill passes over a null plane, so a plane that could not be had is noticed here.
    if (transparency && !FCanvas.AlphaChannel()) return false;
    if (transparency) FCanvas.AlphaChannel()->Fill(0);
    return true;
}

// X and Y are capped at the canvas size, so a frame wholly outside gets an empty rectangle, not a
// negative one: Left 120 and Width 50 on a 100 wide canvas give X 100 and W 0. Only the right and
// bottom edges can be cut, so column x of a frame row still lands on canvas column X + x.
TComposer::TRect TComposer::Clip(const TFrame& f) const
{
    TRect r;
    r.X = std::min(f.Left, FCanvas.Width());
    r.Y = std::min(f.Top, FCanvas.Height());
    r.W = std::min(f.Left + f.Width, FCanvas.Width()) - r.X;
    r.H = std::min(f.Top + f.Height, FCanvas.Height()) - r.Y;
    return r;
}

// The rectangle in the colour, transparent.
void TComposer::Fill(const TRect& r, TRGB c)
{
    TRSBitmap* alpha = FTransparency ? FCanvas.AlphaChannel() : nullptr;
    for (int32_t y = r.Y; y < r.Y + r.H; ++y) {
        uint8_t* d = FCanvas.ScanLine(y) + 3 * size_t(r.X);
        for (int32_t x = 0; x < r.W; ++x, d += 3) {
            // The canvas holds its pixels as blue, green, red.
            d[0] = c.b;
            d[1] = c.g;
            d[2] = c.r;
        }
        if (alpha) std::memset(alpha->ScanLine(y) + r.X, 0, size_t(r.W));
    }
}

// Keeps the pixels and alpha under r, rows packed without padding, for Restore to put back when
// the next frame is drawn.
void TComposer::Save(const TRect& r)
{
    FSavedRect = r;
    FHasSaved = true;
    FSaved.resize(size_t(r.W) * size_t(r.H) * 3);
    FSavedAlpha.resize(FTransparency ? size_t(r.W) * size_t(r.H) : 0);
    // FHasSaved stays true for an empty rectangle; Restore tests FSaved itself and then copies
    // nothing.
    if (FSaved.empty()) return; // the frame lies outside the screen
    for (int32_t y = 0; y < r.H; ++y) {
        std::memcpy(FSaved.data() + size_t(y) * r.W * 3, FCanvas.ScanLine(r.Y + y) + 3 * size_t(r.X), size_t(r.W) * 3);
        if (FTransparency)
            std::memcpy(
                FSavedAlpha.data() + size_t(y) * r.W, FCanvas.AlphaChannel()->ScanLine(r.Y + y) + r.X, size_t(r.W));
    }
}

void TComposer::Restore()
{
    const TRect& r = FSavedRect;
    for (int32_t y = 0; y < r.H && !FSaved.empty(); ++y) {
        std::memcpy(FCanvas.ScanLine(r.Y + y) + 3 * size_t(r.X), FSaved.data() + size_t(y) * r.W * 3, size_t(r.W) * 3);
        if (FTransparency)
            std::memcpy(
                FCanvas.AlphaChannel()->ScanLine(r.Y + y) + r.X, FSavedAlpha.data() + size_t(y) * r.W, size_t(r.W));
    }
    // A saved rectangle is used once; the next frame with disposal 3 makes its own.
    FHasSaved = false;
}

// Frames can be drawn only in file order, since each builds on the screen the last one left. On
// failure FDrawn stays put, but the disposal is done and some rows may be drawn, so the composer
// must not be used further; ComposeOnce drops it in that case.
TDecodeResult TComposer::Draw(TInput& in, const TFile& file, TRSProgressRec& progress)
{
    if (FDrawn >= int32_t(file.Frames.size())) return TDecodeResult::Invalid;
    const TFrame& f = file.Frames[size_t(FDrawn)];
    // What the previous frame asked to leave behind it.
    if (FPrevDisposal == 2)
        Fill(FPrev, file.Background());
    else if (FPrevDisposal == 3 && FHasSaved)
        Restore();
    // Saving has to wait until the previous frame is disposed of and must come before the first
    // row is decoded. With two disposal 3 frames in a row, the second then saves the restored
    // screen, not the first frame's pixels.
    const TRect r = Clip(f);
    if (f.Disposal() == 3) Save(r);
    // The table is padded to 256 entries, so any index byte can be looked up below without a range
    // check.
    const std::vector<TRGB> table = FrameTable(file, f);
    const bool keyed = FTransparency && f.HasTransparency();
    const uint8_t t = uint8_t(f.TransparentIndex());
    TRSBitmap* alpha = FTransparency ? FCanvas.AlphaChannel() : nullptr;
    // Each row as it comes, where it lies on the screen; rows and columns
    // outside the screen are dropped.
    const TDecodeResult result = DecodeFrame(
        in, f,
        [&](int32_t y, const uint8_t* s) {
            // An interlaced frame delivers rows out of order, so a row below the screen is skipped
            // and decoding goes on: later passes may still bring visible rows.
            if (y >= r.H) return;
            // Held here, not read through the captures: the pixel stores may alias those.
            const TRGB* colors = table.data();
            const bool skip = keyed;
            const uint8_t key = t;
            const int32_t w = r.W;
            uint8_t* d = FCanvas.ScanLine(r.Y + y) + 3 * size_t(r.X);
            uint8_t* a = alpha ? alpha->ScanLine(r.Y + y) + r.X : nullptr;
            for (int32_t x = 0; x < w; ++x, d += 3) {
                const uint8_t i = s[x];
                // A transparent pixel leaves both colour and alpha as they were, so the earlier
                // frames show through.
                if (skip && i == key) continue;
                const TRGB c = colors[i];
                d[0] = c.b;
                d[1] = c.g;
                d[2] = c.r;
                if (a) a[x] = 255;
            }
        },
        progress);
    if (result != TDecodeResult::Done) return result;
    // The clipped rectangle is what the next Draw clears if this frame's disposal is 2.
    FPrev = r;
    FPrevDisposal = f.Disposal();
    // Taking the maximum relies on the order rs1g, rs8p, rs24RGB of the formats. One rs24RGB frame
    // makes this and all later results rs24RGB, until Begin.
    FHighest = std::max(FHighest, FrameFormat(file, f, FNative));
    FGlobalOnly = FGlobalOnly && f.LocalBits == 0 && !file.Global.empty();
    ++FDrawn;
    return TDecodeResult::Done;
}

// rs8p: the global table when every colour comes from it, else a palette
// made for the screen.
bool TComposer::ToPalette(const TFile& file, TRSBitmap& target)
{
    const int32_t w = FCanvas.Width(), h = FCanvas.Height();
    if (!target.Allocate(w, h, rs8p)) return false;
    if (FGlobalOnly) {
        std::unordered_map<uint32_t, uint8_t> index;
        // Going from the last entry to the first lets the lowest index win when the table repeats
        // a colour.
        for (size_t i = file.Global.size(); i-- > 0;) {
            const TRGB c = file.Global[i];
            // The key is the colour as 0xRRGGBB: red 1, green 2, blue 3 give 0x010203.
            index[uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b] = uint8_t(i);
        }
        // Even with the global table alone, the screen can hold a colour missing from it, such as
        // the black padding that an index past the table's end refers to. The first such pixel
        // ends the search, and the quantizer maps the whole screen instead.
        bool all = true;
        for (int32_t y = 0; y < h && all; ++y) {
            const uint8_t* s = FCanvas.ScanLine(y);
            uint8_t* d = target.ScanLine(y);
            for (int32_t x = 0; x < w; ++x, s += 3) {
                const auto it = index.find(uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0]);
                if (it == index.end()) {
                    all = false;
                    break;
                }
                d[x] = it->second;
            }
        }
        if (all) {
            target.Palette().assign(file.Global.begin(), file.Global.end());
            // The palette is filled up to 256 entries, while the used count keeps the table's real
            // size.
            target.Palette().resize(256);
            target.SetPaletteUsed(int32_t(file.Global.size()));
            return true;
        }
    }
    TRSQuantizer q(FCanvas, 256);
    q.MapImage(FCanvas, target);
    target.SetPaletteUsed(q.ColorCount());
    return true;
}

// rs1g: white where the screen is light.
void TComposer::ToBilevel(TRSBitmap& target)
{
    const int32_t w = FCanvas.Width();
    for (int32_t y = 0; y < FCanvas.Height(); ++y) {
        const uint8_t* s = FCanvas.ScanLine(y);
        uint8_t* d = target.ScanLine(y);
        // The row is cleared first because the loop only sets bits. The leftmost pixel is the
        // highest bit: x = 10 sets 0x20 in byte 1.
        std::memset(d, 0, size_t((w + 7) / 8));
        for (int32_t x = 0; x < w; ++x, s += 3)
            if (RSGray(s[2], s[1], s[0]) >= 128) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

// The composer's screen is only read here, so drawing can go on after a result is taken.
bool TComposer::Result(const TFile& file, TRSBitmap& target, TRSBitmap* mask)
{
    bool ok = true;
    if (FHighest == rs24RGB)
        ok = target.Assign(FCanvas);
    else if (FHighest == rs8p)
        ok = ToPalette(file, target);
    else if ((ok = target.Allocate(FCanvas.Width(), FCanvas.Height(), rs1g)))
        ToBilevel(target);
    if (!ok) return false;
    TRSBitmap* alpha = FCanvas.ExistingAlphaChannel();
    // A target used again may still carry the plane of an earlier picture.
    if (!FTransparency || !alpha) {
        target.RemoveAlphaChannel();
        return true;
    }
    if (!mask) {
        // For rs24RGB the target was assigned from the canvas, and its alpha plane is taken to
        // have come along; the other formats need it copied.
        if (FHighest != rs24RGB) ok = target.AlphaChannel() && target.AlphaChannel()->Assign(*alpha);
        if (ok) target.AlphaChannel()->SetFull(false);
        return ok;
    }
    // With a separate mask the target keeps no plane, not even one that came with the canvas.
    target.RemoveAlphaChannel();
    return mask->Assign(*alpha);
}

// ------------------------------------------------------- kept between loads

// What an I/O object keeps of one file: its map, and the screen after the
// last frame composed or every frame composed.
class TComposeRead::TCache : public TRSCodecCache {
public:
    std::string Name;
    // Start is the stream position where the GIF begins, which need not be 0.
    int64_t Start = 0, Size = 0;
    std::vector<uint8_t> Head; // the file's first bytes, to tell it is the same
    TFile Map;
    std::unique_ptr<TComposer> Composer;
    bool Native = false, Transparency = true;
    std::unique_ptr<TRSVirtualImageList> Frames;
    // Records[i] is the entry of frame i in Frames.
    std::vector<TRSImageRecordPtr> Records;

    // Reads up to 4096 bytes from the current position and goes back there, so the check does not
    // disturb the read that follows.
    static std::vector<uint8_t> ReadHead(TInput& in)
    {
        const int64_t at = in.Position();
        std::vector<uint8_t> head(size_t(std::min<int64_t>(in.Remaining(), 4096)));
        if (!in.Read(head.data(), int64_t(head.size()))) head.clear();
        in.Seek(at);
        return head;
    }
    bool Matches(TInput& in, const std::string& name) const
    {
        // The stream is read last, after the cheap comparisons have passed.
        return name == Name && in.Position() == Start && in.Size() == Size && ReadHead(in) == Head;
    }
    bool Fits(bool native, bool transparency) const { return native == Native && transparency == Transparency; }
};

TComposeRead::TComposeRead(TInput& in, TIOParams& params, TRSCodecRequest& request)
    : FIn(in), FParams(params), FRequest(request)
{
    FSlot = request.Cache;
    if (!FSlot) return;
    // The lock is a member, so it is held until this object goes; reads sharing the slot take
    // turns, and FCache cannot be replaced by another of them meanwhile.
    FLock = std::unique_lock<std::mutex>(FSlot->Lock);
    const uint8_t mode = request.CacheMode;
    // Keeping needs a source name to recognise the file by. Modes 2 and 3 then keep on any load,
    // mode 1 only when the request is seeking.
    FKeep = !request.SourceName.empty() && (mode == 2 || mode == 3 || (mode == 1 && request.Seeking));
    // The slot may hold some other kind of cache; the cast then gives null, and Map replaces it if
    // keeping is allowed.
    FCache = dynamic_cast<TCache*>(FSlot->Cache.get());
    if (FCache && (!FKeep || !FCache->Matches(in, request.SourceName))) {
        FSlot->Cache.reset();
        FCache = nullptr;
    }
}

TComposeRead::~TComposeRead() = default;

// Scans at most once per successful read: later calls return the same pointer, and a matching
// cache saves the scan altogether.
const TFile* TComposeRead::Map()
{
    if (FMap) return FMap;
    if (FCache) return FMap = &FCache->Map;
    // Taken before the scan moves the position, since Matches compares it with where the next load
    // begins.
    const int64_t start = FIn.Position();
    if (!ScanFile(FIn, FOwnMap)) return nullptr;
    FMap = &FOwnMap;
    if (!FKeep) return FMap;
    auto cache = std::make_unique<TCache>();
    cache->Name = FRequest.SourceName;
    cache->Start = start;
    cache->Size = FIn.Size();
    FIn.Seek(start);
    cache->Head = TCache::ReadHead(FIn);
    // The move empties FOwnMap, so FMap, which pointed to it, is set to the cache's map at the
    // end.
    cache->Map = std::move(FOwnMap);
    FCache = cache.get();
    FSlot->Cache = std::move(cache);
    return FMap = &FCache->Map;
}

// Needs a GIF that Map can read and an index within its frames; GIFRead sees to both.
void TComposeRead::Compose(int32_t index, TRSBitmap& target)
{
    const TFile& file = *Map();
    // This describes the frame as stored, so it must come before the screen's size and position
    // replace the frame's own.
    DescribeFrame(file, index, FParams);
    int32_t w = 0, h = 0;
    ScreenSize(file, w, h);
    // The picture is the whole screen.
    FParams.SetWidth(w);
    FParams.SetHeight(h);
    FParams.OriginalWidth = w;
    FParams.OriginalHeight = h;
    FParams.GIF_XPos = 0;
    FParams.GIF_YPos = 0;
    // Each picture is already a complete screen. If these are written as an animation again,
    // disposal 2 clears one before the next, so nothing shows through its transparent parts.
    FParams.GIF_Disposal = 2;
    if (FRequest.ParamsOnly) return;
    TRSBitmap own;
    TRSBitmap& mask = FRequest.AlphaMask ? *FRequest.AlphaMask : own;
    const bool ok =
        FKeep && FRequest.CacheMode == 3 ? FromAllFrames(index, target, mask) : ComposeOnce(index, target, mask);
    if (!ok) {
        target.FreeImage();
        FRequest.Abort();
        return;
    }
    if (!FRequest.AlphaMask) MaskToAlpha(target, mask);
}

namespace {

// Draws the frames from composer.Drawn() to last; false when one cannot be had.
bool DrawUpTo(TInput& in, const TFile& file, TComposer& composer, int32_t last, TRSCodecRequest& request)
{
    // Progress covers just the frames drawn in this call: with 3 drawn and last = 5, it reports
    // 33, 66 and 100. When last is already drawn, the loop does not run and the result is true.
    const int32_t first = composer.Drawn();
    while (composer.Drawn() <= last) {
        const TFrame& f = file.Frames[size_t(composer.Drawn())];
        // A frame claiming more pixels than its code data can give is refused before it is
        // decoded.
        if (int64_t(f.Width) * f.Height > MaxDecodablePixels(f)) return false;
        if (composer.Draw(in, file, request.Progress()) != TDecodeResult::Done) return false;
        request.Progress().Report((composer.Drawn() - first) * 100 / (last - first + 1));
        if (request.Aborted()) return false;
    }
    return true;
}

} // namespace

bool TComposeRead::ComposeOnce(int32_t index, TRSBitmap& target, TRSBitmap& mask)
{
    const TFile& file = *FMap;
    const bool native = FRequest.NativePixelFormat, transparency = !FRequest.IgnoreAlpha;
    std::unique_ptr<TComposer> composer;
    // The screen kept from an earlier frame serves any later one.
    if (FCache && FCache->Composer && FCache->Fits(native, transparency) && FCache->Composer->Drawn() <= index + 1)
        composer = std::move(FCache->Composer);
    // A kept screen cannot go backwards. With 6 frames drawn it serves index 5 without drawing and
    // index 8 after three more, but index 4 starts again from an empty screen.
    if (!composer) {
        composer = std::make_unique<TComposer>();
        if (!composer->Begin(file, native, transparency, FRequest.Limits.MaxDecodePixels)) return false;
    }
    if (!DrawUpTo(FIn, file, *composer, index, FRequest)) return false;
    if (!composer->Result(file, target, &mask)) return false;
    // The composer was moved out of the cache above and returns only after success, so a
    // half-drawn screen is never kept.
    if (FCache) {
        FCache->Composer = std::move(composer);
        FCache->Native = native;
        FCache->Transparency = transparency;
    }
    return true;
}

// Every frame composed once into a store of the cache, then frame index from it.
bool TComposeRead::FromAllFrames(int32_t index, TRSBitmap& target, TRSBitmap& mask)
{
    // FCache is set here: Compose comes this way only with FKeep, and Map has then filled the
    // slot.
    const TFile& file = *FMap;
    const bool native = FRequest.NativePixelFormat, transparency = !FRequest.IgnoreAlpha;
    if (!FCache->Frames || !FCache->Fits(native, transparency)) {
        // The old frames go before new ones are made, so two full sets are not held at once. The
        // kept composer goes too, as it may have been made with other settings than those recorded
        // below.
        FCache->Frames.reset();
        FCache->Records.clear();
        FCache->Composer.reset();
        auto store = std::make_unique<TRSVirtualImageList>();
        std::vector<TRSImageRecordPtr> records;
        TComposer composer;
        if (!composer.Begin(file, native, transparency, FRequest.Limits.MaxDecodePixels)) return false;
        TRSBitmap frame;
        for (int32_t i = 0; i < int32_t(file.Frames.size()); ++i) {
            // Without a separate mask, the transparency travels in the frame's own alpha plane
            // into the store.
            if (!DrawUpTo(FIn, file, composer, i, FRequest) || !composer.Result(file, frame, nullptr)) return false;
            TRSImageRecordPtr record = store->AddBitmap(frame);
            if (!record) return false;
            records.push_back(std::move(record));
        }
        // The cache receives the list only when it is complete; a failure above leaves Frames
        // null, and the next load starts over.
        FCache->Frames = std::move(store);
        FCache->Records = std::move(records);
        FCache->Native = native;
        FCache->Transparency = transparency;
    }
    if (!FCache->Frames->CopyToBitmap(FCache->Records[size_t(index)], target)) return false;
    // The plane is taken off the target and handed over as the mask, as ComposeOnce does; Compose
    // puts it back when the caller gave no AlphaMask.
    std::unique_ptr<TRSBitmap> alpha = target.DetachAlphaChannel();
    if (alpha && transparency) mask.Assign(*alpha);
    return true;
}

// Returns the frames handed to onFrame, 0 when the screen cannot be set up. A later failure aborts
// the request but still returns the count so far.
int32_t ComposeFrames(
    TInput& in, const TFile& file, TIOParams& settings, TRSCodecRequest& request, const TRSGIFFrameSink& onFrame)
{
    TComposer composer;
    if (!composer.Begin(file, request.NativePixelFormat, !request.IgnoreAlpha, request.Limits.MaxDecodePixels)) {
        request.Abort();
        return 0;
    }
    int32_t w = 0, h = 0;
    ScreenSize(file, w, h);
    TRSBitmap converted;
    int32_t delivered = 0;
    for (int32_t i = 0; i < int32_t(file.Frames.size()); ++i) {
        if (!DrawUpTo(in, file, composer, i, request)) {
            request.Abort();
            break;
        }
        // A fresh copy of the settings for each frame keeps one frame's values, or changes made by
        // onFrame, out of the next.
        TIOParams params(settings);
        DescribeFrame(file, i, params);
        params.SetImageIndex(i);
        params.SetWidth(w);
        params.SetHeight(h);
        params.GIF_XPos = params.GIF_YPos = 0;
        params.GIF_Disposal = 2;
        // An rs24RGB screen is handed out as it is: no copy per frame.
        TRSBitmap* frame = &composer.Canvas();
        if (!composer.ResultIsCanvas()) {
            if (!composer.Result(file, converted, nullptr)) {
                request.Abort();
                break;
            }
            frame = &converted;
        }
        // Counted before the call, so the frame at which onFrame stops is included.
        ++delivered;
        if (!onFrame(*frame, params)) break;
    }
    return delivered;
}

} // namespace rsgif
