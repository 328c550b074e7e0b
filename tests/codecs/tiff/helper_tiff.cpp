/*
 * Runs the TIFF reader and writer on in-memory byte vectors, and makes and alters small TIFF files
 * to feed them. A read wraps the bytes in a stream, lets the caller's setup change the parameters,
 * runs the codec and gathers the picture, parameters, abort state and frame count in one result.
 * Hand-made files come from a list of tags, and existing ones get a new directory appended.
 * Directories are written before the link that points at them is patched, since their offset is
 * known only then.
 */
#include "tiffhelpers.h"

#include "codecs/rscodec.h"
#include "codecs/tiff/tiff.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rstiffifd.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

std::string Work(const std::string& name)
{
    return TestDir("codecs_tiff") + "/" + name;
}

// Standard error is folded into the output, so a failing tool's own message appears in the test
// log. The failure is non-fatal: callers that cannot go on must look at the returned value.
bool Sh(const std::string& command)
{
    const TRunResult r = RunCommand(command + " 2>&1");
    if (!r.Ok()) ADD_FAILURE() << command << "\n" << r.Out;
    return r.Ok();
}

TTIFFRead ReadTIFFBytes(const std::vector<uint8_t>& bytes, const TReadOptions& o)
{
    TTIFFRead r;
    if (o.setup) o.setup(r.params);
    TRSReadOnlyMemoryStream s(bytes.data(), bytes.size());
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    TRSBitmap mask;
    request.NativePixelFormat = o.native;
    request.ParamsOnly = o.paramsOnly;
    request.IgnoreAlpha = o.ignoreAlpha;
    request.AlphaMask = &mask;
    RSRunCodecReader(TIFFRead, s, r.bitmap, r.params, request);
    r.aborted = progress.Aborted();
    r.frames = request.FrameCount;
    // The codec delivers alpha as a separate mask, which here becomes the bitmap's own alpha plane
    // so that tests compare one object. A parameters-only read leaves the bitmap empty and skips
    // this.
    if (!mask.IsEmpty() && !r.bitmap.IsEmpty()) {
        auto plane = std::make_unique<TRSBitmap>();
        mask.MoveTo(*plane);
        r.bitmap.ReplaceAlphaChannel(std::move(plane));
    }
    return r;
}

TTIFFRead ReadTIFFFile(const std::string& file, const TReadOptions& o)
{
    return ReadTIFFBytes(ReadFileBytes(file), o);
}

std::vector<uint8_t> WriteTIFF(TRSBitmap& bitmap, TIOParams& params, bool* aborted)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    RSRunCodecWriter(TIFFWrite, ms, bitmap, params, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

int32_t InsertTIFF(std::vector<uint8_t>& file, TRSBitmap& bitmap, TIOParams& params, bool* aborted)
{
    TRSMemoryStream ms(file);
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    // The page count is carried out through the captured variable and stays 0 if the insertion
    // does not get as far as returning.
    int32_t pages = 0;
    RSRunCodecWriter(
        [&](TRSStream& s, TRSBitmap& b, TIOParams& p, TRSCodecRequest& r) { pages = TIFFInsertPage(s, b, p, r); }, ms,
        bitmap, params, request);
    if (aborted) *aborted = progress.Aborted();
    file = ms.TakeData();
    return pages;
}

namespace {

std::vector<uint8_t> ValueBytes(const TTag& t)
{
    std::vector<uint8_t> b;
    const int size = RSTIFFTypeSize(t.type);
    // Low byte first, as many bytes as the type has: 0x1234 as a SHORT gives 34 12.
    for (uint64_t v : t.values)
        for (int i = 0; i < size; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// A little-endian value array in the writer's wanted form; for a big-endian
// file the writer swaps it.
void AddTag(TRSTIFFIFDWriter& w, const TTag& t)
{
    const std::vector<uint8_t> b = ValueBytes(t);
    w.AddEntry(t.tag, t.type, t.values.size(), b.data());
}

} // namespace

std::vector<uint8_t> BuildTIFF(const std::vector<TTag>& tags, const std::vector<uint8_t>& data, bool little)
{
    TRSMemoryStream ms;
    const int64_t link = RSWriteTIFFHeader(ms, little, false);
    const int64_t dataOffset = ms.Position();
    ms.WriteBuffer(data.data(), int64_t(data.size()));
    TRSTIFFIFDWriter w(ms, 0, little, false);
    bool hasStrips = false;
    // Strip offsets (273) or tile offsets (324) from the caller switch off the automatic strip,
    // which otherwise covers the whole of the data.
    for (const TTag& t : tags) hasStrips = hasStrips || t.tag == 273 || t.tag == 324;
    if (!hasStrips && !data.empty()) {
        AddTag(w, {273, rsttLONG, {uint64_t(dataOffset)}});
        AddTag(w, {279, rsttLONG, {data.size()}});
    }
    for (const TTag& t : tags) AddTag(w, t);
    w.PatchLink(link, w.WriteIFD(0));
    return ms.TakeData();
}

// The new directory goes to the end of the file and the header is pointed at it, so picture data
// stays put and the copied strip offsets remain valid. An empty value list removes the tag. Only
// the first page is edited; its link to the next page is kept.
std::vector<uint8_t> EditTag(
    const std::vector<uint8_t>& file, uint16_t tag, uint16_t type, const std::vector<uint64_t>& values)
{
    TRSMemoryStream ms(file);
    TRSTIFFIFDReader r;
    if (!r.ReadHeader(ms, true) || !r.LoadPage(0) || !r.LittleEndian()) {
        ADD_FAILURE() << "EditTag needs a little-endian TIFF";
        return file;
    }
    const std::vector<TRSTIFFIFDEntry> entries = r.Entries();
    const uint64_t next = r.NextIFDOffset();
    // Every value is read before anything is written: reading moves the
    // stream, and the writer writes where the stream is.
    std::vector<std::vector<uint8_t>> bytes(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) r.GetBytes(entries[i].Tag, bytes[i]);
    ms.Seek(0, TRSSeekOrigin::End);
    TRSTIFFIFDWriter w(ms, 0, true, false);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].Tag != tag) w.AddEntry(entries[i].Tag, entries[i].Type, entries[i].Count, bytes[i].data());
    if (!values.empty()) AddTag(w, {tag, type, values});
    w.PatchLink(4, w.WriteIFD(next));
    return ms.TakeData();
}

// A line such as "ImageWidth (256) SHORT (3) 1<97>" gives tags[256] = "97". Pages are counted by
// the "Directory " lines, from 0.
std::map<int, std::string> DumpTags(const std::string& file, int page)
{
    std::map<int, std::string> tags;
    const std::string out = Shell("tiffdump " + ShellQuote(file) + " 2>&1");
    std::istringstream in(out);
    std::string line;
    int dir = -1;
    // "Name (tag) TYPE (n) count<values>", or "tag (0x..) TYPE ..." for tags tiffdump has no name for.
    const std::regex entry(R"(^(?:\S.* \((\d+)\)|(\d+) \(0x[0-9a-f]+\)) \S+ \(\d+\) \d+<(.*)>$)");
    while (std::getline(in, line)) {
        if (line.rfind("Directory ", 0) == 0) ++dir;
        std::smatch m;
        if (dir == page && std::regex_match(line, m, entry)) tags[std::stoi(m[1].matched ? m[1] : m[2])] = m[3];
    }
    return tags;
}

// The TRGB members run blue, green, red, so red rises from left to right and green from top to
// bottom. The max calls keep a picture one pixel wide or high from dividing by zero.
TRSBitmap Gradient(int32_t width, int32_t height, TRSPixelFormat format)
{
    TRSBitmap b(width, height, rs24RGB);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            b.SetPixels(x, y,
                TRGB{uint8_t((x * 7 + y) & 255), uint8_t(y * 255 / std::max(1, height - 1)),
                    uint8_t(x * 255 / std::max(1, width - 1))});
    if (format != rs24RGB) b.ConvertTo(format);
    return b;
}
