// The GIF block reader and the map of a file's blocks.
#include "codecs/gif/gifformat.h"

#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "meta/rsioparams.h"

#include <algorithm>
#include <cstring>

namespace rsgif {

namespace {

// Reads a GIF stream through a buffer and records where its blocks lie, without decompressing
// pixels. ScanFile takes the header and global table, then dispatches on each block's lead byte:
// extensions update the pending graphic control, comments or loop count, and images become frames
// holding stream offsets. A control and its start position are carried from the extension to the
// next image, so blocks must be scanned in file order. The frame functions at the end work on the
// finished map alone and read nothing from the stream.
constexpr int64_t kBufferSize = 65536;

} // namespace

// ------------------------------------------------------------------ input

TInput::TInput(TRSStream& stream) : FStream(stream), FBuf(size_t(kBufferSize))
{
    FBufStart = stream.Position();
    FSize = stream.Size();
}

TInput::~TInput()
{
    // Buffering leaves the stream ahead of what was consumed, so it is moved back to the logical
    // position. An exception leaving a destructor would end the program, hence the catch.
    try {
        FStream.SetPosition(Position());
    } catch (...) {
        // The caller reads the position again if it needs it.
    }
}

void TInput::Seek(int64_t position)
{
    // A target inside the buffer, or exactly at its end, only moves the cursor. Any other target
    // empties the buffer, and the stream itself is not moved until the next Fill.
    if (position >= FBufStart && position <= FBufStart + FBufLen) {
        FAt = position - FBufStart;
        return;
    }
    FBufStart = position;
    FBufLen = 0;
    FAt = 0;
}

bool TInput::Fill()
{
    // The position must be taken before the fields it depends on are reset.
    const int64_t at = Position();
    FBufStart = at;
    FAt = 0;
    FBufLen = 0;
    if (at >= FSize) return false;
    FStream.SetPosition(at);
    const int64_t n = FStream.Read(FBuf.data(), std::min<int64_t>(kBufferSize, FSize - at));
    // A negative read result becomes an empty buffer, so callers see it as the end of the data.
    FBufLen = std::max<int64_t>(n, 0);
    return FBufLen > 0;
}

// Lends the unread buffered bytes without consuming them; the pointer holds only until the next
// refill. Read advances FAt itself after copying.
const uint8_t* TInput::Peek(int64_t& count)
{
    if (FAt >= FBufLen && !Fill()) {
        count = 0;
        return nullptr;
    }
    count = FBufLen - FAt;
    return FBuf.data() + FAt;
}

bool TInput::Byte(uint8_t& value)
{
    if (FAt >= FBufLen && !Fill()) return false;
    value = FBuf[size_t(FAt++)];
    return true;
}

bool TInput::Read(void* buffer, int64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = 0;
        const uint8_t* p = Peek(n);
        if (!p) return false;
        n = std::min(n, count);
        std::memcpy(out, p, size_t(n));
        out += n;
        count -= n;
        FAt += n;
    }
    return true;
}

bool TInput::SkipSubBlocks(int64_t* bytes)
{
    int64_t total = 0;
    for (;;) {
        uint8_t length = 0;
        if (!Byte(length)) break;
        if (length == 0) {
            if (bytes) *bytes = total;
            return true;
        }
        // Position is already past the length byte: a length of 5 with data at 100 gives 105, the
        // next length byte.
        const int64_t next = Position() + length;
        total += std::min<int64_t>(length, Remaining());
        if (next > FSize) break;
        Seek(next);
    }
    // A chain without its zero terminator leaves the reader at the end of the stream, and the
    // total counts only data bytes that are present.
    Seek(FSize);
    if (bytes) *bytes = total;
    return false;
}

// Empty data with true means the terminator; empty data with false means the stream ended. A block
// cut short returns false but still hands over the bytes that exist.
bool TInput::SubBlock(std::vector<uint8_t>& data)
{
    data.clear();
    uint8_t length = 0;
    if (!Byte(length)) return false;
    const int64_t n = std::min<int64_t>(length, Remaining());
    data.resize(size_t(n));
    if (!Read(data.data(), n)) return false;
    return n == length;
}

// -------------------------------------------------------------------- map

namespace {

std::vector<TRGB> ReadTable(TInput& in, int32_t bits, bool& ok)
{
    const int32_t count = 1 << bits;
    // Room for the largest table: bits is 1 to 8, so at most 256 entries of 3 bytes.
    uint8_t raw[768];
    ok = in.Read(raw, 3 * count);
    std::vector<TRGB> table(static_cast<size_t>(count));
    // The file stores red, green, blue, while the initialiser takes them in reverse order.
    for (int32_t i = 0; i < count && ok; ++i) table[size_t(i)] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
    return table;
}

// The extension after "!" (the label is next); false when it runs past the end.
bool ScanExtension(TInput& in, TFile& file, std::array<uint8_t, 4>& control, int64_t& controlAt)
{
    const int64_t at = in.Position() - 1;
    uint8_t label = 0;
    if (!in.Byte(label)) return false;
    std::vector<uint8_t> block;
    switch (label) {
    case 0xF9: {
        // The block-size byte says how long the fields are; missing ones stay 0.
        const bool whole = in.SubBlock(block);
        control = {};
        std::copy_n(block.begin(), std::min<size_t>(block.size(), 4), control.begin());
        // With several controls before one image, the last one's fields win but the first one's
        // position is kept, so the frame's start covers them all.
        if (controlAt < 0) controlAt = at;
        // An empty block was itself the terminator; skipping again would swallow the blocks that
        // follow.
        return whole && (block.empty() || in.SkipSubBlocks());
    }
    case 0xFE: {
        // One comment: the sub-blocks of the extension put together.
        std::string text;
        bool whole = true;
        for (;;) {
            whole = in.SubBlock(block);
            if (block.empty()) break;
            text.append(block.begin(), block.end());
            if (!whole) break;
        }
        if (!text.empty()) file.Comments.push_back(std::move(text));
        return whole;
    }
    case 0xFF: {
        if (!in.SubBlock(block)) return false;
        if (block.empty()) return true;
        const bool loop = block.size() == 11 &&
            (std::memcmp(block.data(), "NETSCAPE2.0", 11) == 0 || std::memcmp(block.data(), "ANIMEXTS1.0", 11) == 0);
        for (;;) {
            const bool whole = in.SubBlock(block);
            if (block.empty()) return whole;
            // Sub-block 1 carries the count in little-endian order: bytes 01 05 00 give 5. A later
            // one replaces it.
            if (loop && block.size() >= 3 && block[0] == 1) file.LoopCount = RSGetLE16(block.data() + 1);
            if (!whole) return false;
        }
    }
    default:
        // Plain text and unknown extensions are passed over.
        return in.SkipSubBlocks();
    }
}

// The image after ","; false when the stream ends inside it (a frame whose
// code-size byte is there still counts).
bool ScanImage(TInput& in, TFile& file, std::array<uint8_t, 4>& control, int64_t start)
{
    TFrame f;
    f.Descriptor = in.Position() - 1;
    f.Start = start;
    uint8_t d[9];
    if (!in.Read(d, 9)) return false;
    f.Left = RSGetLE16(d);
    f.Top = RSGetLE16(d + 2);
    f.Width = RSGetLE16(d + 4);
    f.Height = RSGetLE16(d + 6);
    f.Interlaced = (d[8] & 0x40) != 0;
    // For example 0xC1 means interlaced with a local table of 2 bits, which is 4 entries.
    if (d[8] & 0x80) {
        bool ok = false;
        f.LocalBits = (d[8] & 7) + 1;
        std::vector<TRGB> table = ReadTable(in, f.LocalBits, ok);
        if (!ok) return false;
        // A table equal to the previous frame's is shared, so animations that repeat one table
        // hold it once. Only the directly preceding frame is compared.
        const TFrame* prev = file.Frames.empty() ? nullptr : &file.Frames.back();
        if (prev && prev->Local && *prev->Local == table)
            f.Local = prev->Local;
        else
            f.Local = std::make_shared<const std::vector<TRGB>>(std::move(table));
    }
    f.Data = in.Position();
    uint8_t codeSize = 0;
    if (!in.Byte(codeSize)) return false;
    // A control applies to one image only, so it is cleared once taken.
    f.Control = control;
    control = {};
    const bool whole = in.SkipSubBlocks(&f.DataBytes);
    // A cut-off frame is still recorded, but the false result ends the scan.
    f.Truncated = !whole;
    f.End = in.Position();
    file.Frames.push_back(std::move(f));
    return whole;
}

} // namespace

bool ScanFile(TInput& in, TFile& file, bool frames)
{
    file = TFile{};
    file.Size = in.Size();
    uint8_t h[13];
    // Only the first three letters are checked; any version text is accepted and stored.
    if (!in.Read(h, 13) || h[0] != 'G' || h[1] != 'I' || h[2] != 'F') return false;
    file.Version.assign(reinterpret_cast<const char*>(h), 6);
    file.ScreenWidth = RSGetLE16(h + 6);
    file.ScreenHeight = RSGetLE16(h + 8);
    file.Packed = h[10];
    file.BackgroundIndex = h[11];
    file.Aspect = h[12];
    file.GlobalBits = (h[10] & 7) + 1;
    if (h[10] & 0x80) {
        bool ok = false;
        file.Global = ReadTable(in, file.GlobalBits, ok);
        if (!ok) return false;
    }
    file.AfterHeader = in.Position();
    if (!frames) return true;
    // The graphic control of the next image and where that image's blocks begin.
    std::array<uint8_t, 4> control{};
    int64_t controlAt = -1;
    for (;;) {
        uint8_t b = 0;
        // Running out of data after the header is not a failure: the frames found so far stand and
        // Trailer keeps its initial value, which GIFInsertFrame tests.
        if (!in.Byte(b)) break;
        if (b == ';') {
            file.Trailer = in.Position() - 1;
            break;
        }
        if (b == '!') {
            if (!ScanExtension(in, file, control, controlAt)) break;
        } else if (b == ',') {
            // The frame begins at its pending control if there is one, otherwise at the comma;
            // GIFInsertFrame inserts there, so a control stays with its image.
            const int64_t start = controlAt >= 0 ? controlAt : in.Position() - 1;
            controlAt = -1;
            if (!ScanImage(in, file, control, start)) break;
        }
        // Any other byte is passed over.
    }
    return true;
}

// ----------------------------------------------------------- frame facts

const std::vector<TRGB>& StoredTable(const TFile& file, const TFrame& frame)
{
    // The reference points into the file or frame and must not outlive them. It is an empty table
    // when neither has one.
    return frame.Local ? *frame.Local : file.Global;
}

std::vector<TRGB> FrameTable(const TFile& file, const TFrame& frame)
{
    std::vector<TRGB> table = StoredTable(file, frame);
    // Padding to 256 entries lets any byte serve as an index, even when the stored table is
    // shorter or absent.
    table.resize(256);
    return table;
}

int32_t FrameBits(const TFile& file, const TFrame& frame)
{
    return frame.LocalBits > 0 ? frame.LocalBits : file.GlobalBits;
}

int64_t MaxDecodablePixels(const TFrame& frame)
{
    // At least three bits a code, and no string longer than the table.
    return (frame.DataBytes * 8 / 3 + 1) * 4096;
}

void DescribeFrame(const TFile& file, int32_t index, TIOParams& params)
{
    params.GIF_Version = file.Version;
    params.GIF_ScreenWidth = file.ScreenWidth;
    params.GIF_ScreenHeight = file.ScreenHeight;
    params.GIF_AspectRatio = file.Aspect;
    params.GIF_Background = file.Background();
    params.GIF_Comments = file.Comments;
    params.GIF_LoopCount = file.LoopCount;
    params.SetDpiX(RSGlobalSettings().DefaultDpiX());
    params.SetDpiY(RSGlobalSettings().DefaultDpiY());
    params.SamplesPerPixel = 1;
    params.SetImageCount(int32_t(file.Frames.size()));
    // An index outside the frames leaves just the file-wide values set; the frame fields keep what
    // they held.
    if (index < 0 || index >= int32_t(file.Frames.size())) return;
    const TFrame& f = file.Frames[size_t(index)];
    const std::vector<TRGB> table = FrameTable(file, f);
    const int32_t bits = FrameBits(file, f);
    params.GIF_TranspColor = table[size_t(f.TransparentIndex())];
    params.GIF_XPos = f.Left;
    params.GIF_YPos = f.Top;
    params.SetWidth(f.Width);
    params.SetHeight(f.Height);
    params.OriginalWidth = f.Width;
    params.OriginalHeight = f.Height;
    params.GIF_DelayTime = f.Delay();
    params.GIF_FlagTranspColor = f.HasTransparency();
    params.GIF_Interlaced = f.Interlaced;
    params.GIF_Disposal = uint8_t(f.Disposal());
    // Passes only the nominal 2^bits entries, not the padding.
    params.SetColorMap(1 << bits, table.data());
    params.BitsPerSample = bits;
}

} // namespace rsgif
