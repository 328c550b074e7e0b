// rastrum info and rastrum formats.
#include "tools/rscliinfo.h"

#include "codecs/jpeg/jpegquality.h"
#include "codecs/rscodec.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"
#include "meta/rsioparams.h"
#include "tools/rscliargs.h"
#include "tools/rscligif.h"
#include "tools/rsclilayers.h"
#include "tools/rsclipicture.h"
#include "tools/rsclitext.h"

#include <cstdio>
#include <memory>

namespace rastrumcli {

namespace {

// What a parameters-only read tells about a file.
struct TFileInfo {
    // The defaults matter for PrintTIFFPages too, which fills only the fields LayoutOf sets.
    int32_t Type = 0;
    int32_t Width = 0, Height = 0;
    TRSPixelFormat PixelFormat = rs24RGB;
    int32_t Bits = 8, Samples = 3;
    bool Alpha = false;
    std::string ColorSpace;
    int32_t Orientation = 1;
    std::string ICCName;
    int64_t ICCSize = -1; // -1: no profile
    std::string Compression;
    int32_t DpiX = 0, DpiY = 0; // below 2: unknown
    // Estimated for JPEG only; both printers treat a value of 0 or less as unknown.
    TRSJpegQuality Quality;
    // Keeps this value when counting throws in ReadInfo.
    int32_t Frames = 1;
    bool Layered = false; // a format with layers (PSD)
    std::vector<TLayerInfo> Layers;
    // GIF: the delay of each frame (hundredths of a second) and the loop count.
    bool Timed = false;
    std::vector<int32_t> Delays;
    int32_t Loop = -1;
};

// Indexed directly by TIFF_Compression, so the order of the names must follow its values: 5 gives
// "LZW".
const char* const kTiffCompressions[] = {"uncompressed", "CCITT Huffman", "Group 3 fax", "Group 3 fax 2D",
    "Group 4 fax", "LZW", "old-style JPEG", "JPEG", "PackBits", "ZIP", "Deflate"};

// Relies on FileType having been set by the parameters read. An empty result means no name is
// known: PrintText leaves it out and PrintJson writes null.
std::string CompressionOf(const TIOParams& p)
{
    switch (p.FileType) {
    case ioJPEG:
        return p.JPEG_Progressive ? "progressive JPEG" : "baseline JPEG";
    case ioPNG:
        return p.PNG_Interlaced ? "deflate, interlaced" : "deflate";
    case ioBMP:
        return p.BMP_Compression == 1 ? "RLE" : "none";
    case ioGIF:
        return p.GIF_Interlaced ? "LZW, interlaced" : "LZW";
    case ioTIFF:
        // Values from 11 up lie past the table and give an empty name.
        return p.TIFF_Compression < std::size(kTiffCompressions) ? kTiffCompressions[p.TIFF_Compression] : "";
    case ioPCX:
    case ioDCX:
        return p.PCX_Compression ? "RLE" : "none";
    case ioTGA:
        return p.TGA_Compressed ? "RLE" : "none";
    case ioPXM:
    case ioWBMP:
        return "none";
    default:
        return "";
    }
}

// The pixel format that holds the file's samples, its colour space and
// whether it has an alpha sample.
void LayoutOf(const TIOParams& p, TFileInfo& info)
{
    // Both the pixel format and the colour space are derived from these counts, a colour map and
    // the format's own colour field; no pixels are decoded.
    const int32_t bits = p.BitsPerSample, spp = p.SamplesPerPixel;
    const bool palette = p.ColorMapCount() > 0;
    bool cmyk = false, lab = false, ycbcr = false;
    if (p.FileType == ioJPEG) {
        cmyk = p.JPEG_ColorSpace == 3 || p.JPEG_ColorSpace == 4;
        ycbcr = p.JPEG_ColorSpace == 2;
    } else if (p.FileType == ioTIFF) {
        // These are the photometric values of the TIFF standard: 5 separated inks, 6 YCbCr, 7
        // CIELab.
        cmyk = p.TIFF_Photometric == 5;
        ycbcr = p.TIFF_Photometric == 6;
        lab = p.TIFF_Photometric == 7;
    }
    // One or two samples without a palette mean gray, the second being alpha. YCbCr is not
    // excluded here, but it normally has three samples and so falls through to RGB.
    const bool gray = !palette && !cmyk && !lab && (spp <= 2 || (p.FileType == ioJPEG && p.JPEG_ColorSpace == 1));
    // The first match wins, so CMYK and Lab must come before the tests on sample counts. A 16-bit
    // file with one sample and no palette reaches the gray case and gives rs16g; one with three
    // samples gives rsRGB48. YCbCr files get an RGB format here and differ only in ColorSpace.
    if (cmyk)
        info.PixelFormat = rsCMYK;
    else if (lab)
        info.PixelFormat = rsCIELab;
    else if (bits == 1 && spp == 1)
        info.PixelFormat = rs1g;
    else if (palette && spp <= 2)
        info.PixelFormat = rs8p;
    else if (gray)
        info.PixelFormat = bits >= 32 ? rs32f : bits > 8 ? rs16g : rs8g;
    else
        info.PixelFormat = bits > 8 ? rsRGB48 : rs24RGB;
    // Two samples are gray with alpha and four are RGB with alpha. CMYK is left out because its
    // fourth sample is an ink, and a GIF counts through its transparent colour, which is no sample
    // at all.
    info.Alpha = !cmyk && (spp == 2 || spp == 4 || (p.FileType == ioGIF && p.GIF_FlagTranspColor));
    if (p.FileType == ioJPEG)
        info.ColorSpace = cmyk ? (p.JPEG_ColorSpace == 4 ? "YCCK" : "CMYK") : ycbcr ? "YCbCr" : gray ? "gray" : "RGB";
    else
        info.ColorSpace = cmyk ? "CMYK" : lab ? "CIELab" : ycbcr ? "YCbCr" : gray ? "gray" : "RGB";
}

// The parameters-only read of one file or of standard input.
TFileInfo ReadInfo(const TFileSpec& input)
{
    // Declared before p, which refers to parameters owned by it and is used until the end of the
    // function.
    TRastrumIO io;
    TIOParams& p = io.Params();
    std::unique_ptr<TRSMemoryStream> data;
    // One of the two callbacks does the read: the stream one for standard input, the name one for
    // a file. From here on, a non-null data means the bytes are in memory and the name must not be
    // opened.
    ReadInput(
        input, data, [&](TRSMemoryStream& s) { return io.ParamsFromStream(s, input.Type); },
        [&](const std::string& name) { return io.ParamsFromFile(name, input.Type); });
    TFileInfo info;
    info.Type = p.FileType;
    info.Width = p.Width();
    info.Height = p.Height();
    info.Bits = p.BitsPerSample;
    info.Samples = p.SamplesPerPixel;
    LayoutOf(p, info);
    const int32_t o = p.EXIF_Orientation();
    // Values outside 1 to 8 are not EXIF orientations and are shown as 1, upright.
    info.Orientation = o >= 1 && o <= 8 ? o : 1;
    if (p.HasInputICCProfile() && !p.InputICCProfile().IsEmpty()) {
        info.ICCName = p.InputICCProfile().Description();
        info.ICCSize = p.InputICCProfile().Size();
    }
    info.Compression = CompressionOf(p);
    info.DpiX = p.DpiX();
    info.DpiY = p.DpiY();
    if (info.Type == ioJPEG) info.Quality = EstimateJpegQuality(input.Name, data.get());
    if (info.Type == ioPSD) {
        info.Layered = true;
        info.Layers = ReadLayers(input.Name, data.get());
    }
    // Counting frames reads further into the file than the header did, so it may fail on a
    // truncated one. What was gathered above is still returned then.
    try {
        if (data) {
            const TRSCodecEntry* codec = RSGetCodec(info.Type);
            // Earlier reads have moved the position, and the counter is handed the stream from its
            // start.
            data->SetPosition(0);
            // A codec without a frame counter falls back to the count from the parameters, at
            // least 1. A negative count from a codec becomes 0.
            info.Frames =
                codec && codec->FrameCount ? std::max(codec->FrameCount(*data), 0) : std::max(p.ImageCount(), 1);
        } else {
            info.Frames = io.FileFrameCount(input.Name);
        }
        if (info.Type == ioGIF) {
            // Declared outside the condition so that the opened file lives through the GIFTimes
            // call; it stays null when the bytes are in memory.
            std::unique_ptr<TRSStream> file;
            if (!data) file = std::make_unique<TRSFileStream>(input.Name, TRSFileMode::OpenRead);
            if (data) data->SetPosition(0);
            // When this is false or throws, Timed stays false and neither printer mentions delays
            // or loops.
            info.Timed = GIFTimes(data ? *data : *file, info.Delays, info.Loop);
        }
    } catch (const std::exception&) {
        // The header was read; frames that could not be counted stay one.
    }
    return info;
}

// Unknown resolutions become null, so a reader of the JSON does not take a placeholder for a real
// value.
std::string JsonDpi(int32_t dpi)
{
    return KnownDpi(dpi) ? std::to_string(dpi) : "null";
}

// Prints one object on one line for each file, so the output of several files can be read line by
// line. Values that are not known are null rather than left out; only the delays, loop and layers
// are missing where they do not apply.
void PrintJson(const std::string& file, const TFileInfo& i)
{
    // Tests the size, not the name, because a profile may have an empty description.
    const std::string icc = i.ICCSize < 0
        ? "null"
        : "{\"name\": " + JsonString(i.ICCName) + ", \"size\": " + std::to_string(i.ICCSize) + "}";
    const std::string quality = i.Quality.Quality > 0 ? std::to_string(i.Quality.Quality) : "null";
    // The order of the arguments must follow the format string. The c_str() pointers come from
    // temporaries that last until the whole printf call is done, so they must not be moved into
    // variables of their own.
    std::printf("{\"file\": %s, \"type\": %d, \"format\": %s, \"width\": %d, \"height\": %d, "
                "\"pixel_format\": \"%s\", \"bits_per_sample\": %d, \"samples_per_pixel\": %d, \"alpha\": %s, "
                "\"color_space\": %s, \"orientation\": %d, \"icc_profile\": %s, \"compression\": %s, "
                "\"dpi_x\": %s, \"dpi_y\": %s, \"quality\": %s, \"frames\": %d%s}\n",
        JsonString(file).c_str(), i.Type, JsonString(FormatName(i.Type)).c_str(), i.Width, i.Height,
        RSPixelFormatName(i.PixelFormat), i.Bits, i.Samples, i.Alpha ? "true" : "false",
        JsonString(i.ColorSpace).c_str(), i.Orientation, icc.c_str(),
        i.Compression.empty() ? "null" : JsonString(i.Compression).c_str(), JsonDpi(i.DpiX).c_str(),
        JsonDpi(i.DpiY).c_str(), quality.c_str(), i.Frames,
        ((i.Timed ? GIFTimesJson(i.Delays, i.Loop) : std::string()) +
            (i.Layered ? ", \"layers\": " + LayersJson(i.Layers) : std::string()))
            .c_str());
}

void PrintText(const std::string& file, const TFileInfo& i)
{
    std::string line = file + ": type " + std::to_string(i.Type) + " (" + FormatName(i.Type) + "), " +
        std::to_string(i.Width) + "x" + std::to_string(i.Height) + ", " + RSPixelFormatName(i.PixelFormat) + ", " +
        std::to_string(i.Bits) + " bits x " + std::to_string(i.Samples) + " samples, " +
        (i.Alpha ? "alpha" : "no alpha") + ", " + i.ColorSpace + ", orientation " + std::to_string(i.Orientation);
    line += i.ICCSize < 0 ? ", no ICC profile"
                          : ", ICC profile \"" + i.ICCName + "\" (" + std::to_string(i.ICCSize) + " bytes)";
    if (!i.Compression.empty()) line += ", " + i.Compression;
    // One known side is enough: 300 across with nothing usable down gives "300xunknown dpi".
    if (KnownDpi(i.DpiX) || KnownDpi(i.DpiY)) {
        const auto dpi = [](int32_t v) { return KnownDpi(v) ? std::to_string(v) : std::string("unknown"); };
        line += ", " + dpi(i.DpiX) + "x" + dpi(i.DpiY) + " dpi";
    } else {
        line += ", resolution unknown";
    }
    if (i.Quality.Quality > 0)
        line += std::string(", quality ") + (i.Quality.Exact ? "" : "about ") + std::to_string(i.Quality.Quality);
    line += ", " + std::to_string(i.Frames) + (i.Frames == 1 ? " frame" : " frames");
    if (i.Timed) line += GIFTimesText(i.Delays, i.Loop);
    if (i.Layered) line += ", " + std::to_string(i.Layers.size()) + (i.Layers.size() == 1 ? " layer" : " layers");
    // The layers text follows the line break with none added after it, so it has to bring its own.
    std::printf("%s\n%s", line.c_str(), LayersText(i.Layers).c_str());
}

// The pages of a TIFF after the first, one line each: size, layout,
// compression, and whether the page is a reduced-resolution copy (a thumbnail).
void PrintTIFFPages(const TFileSpec& input, int32_t frames)
{
    // Page 0 is already described by the main line. The numbers printed count from 0, as --index
    // does.
    for (int32_t k = 1; k < frames; ++k) {
        // A new reader for each page keeps the parameters of one page from showing up in the next.
        TRastrumIO io;
        TIOParams& p = io.Params();
        p.SetImageIndex(k);
        // The first page that cannot be read ends the list without an error; the main line still
        // shows the full count.
        if (!io.ParamsFromFile(input.Name, ioTIFF)) break;
        TFileInfo page;
        LayoutOf(p, page);
        // Bit 0 of the TIFF NewSubfileType field marks a reduced-resolution copy of another image.
        std::printf("  page %d: %dx%d, %s, %s%s\n", k, p.Width(), p.Height(), RSPixelFormatName(page.PixelFormat),
            CompressionOf(p).c_str(), (p.TIFF_NewSubfileType & 1) ? ", reduced resolution" : "");
    }
}

} // namespace

// Goes through all files even when one fails: a TFileError is printed, sets the status to 1 and
// the next file follows. Bad usage, help and interruption are not caught here and end the command.
int InfoCommand(const std::vector<std::string>& args)
{
    const TParsedArgs a = ParseArgs(args, {{"--json", false}}, "info");
    if (a.Help) throw THelpRequest{"info"};
    if (a.Files.empty()) throw TUsageError{"info: no file given", "info"};
    const bool json = a.Has("--json");
    int status = 0;
    for (const std::string& arg : a.Files) {
        try {
            // The format prefix is parsed off for reading, but the printers get the argument as
            // typed.
            const TFileInfo info = ReadInfo(ParseFileSpec(arg));
            if (json)
                PrintJson(arg, info);
            else
                PrintText(arg, info);
            // Left out for JSON, which keeps to one line per file, and for standard input, since
            // PrintTIFFPages opens the file again by name.
            if (!json && info.Type == ioTIFF && info.Frames > 1 && !ParseFileSpec(arg).IsStd())
                PrintTIFFPages(ParseFileSpec(arg), info.Frames);
            // Keeps the results in order with error messages when both streams go to the same
            // place.
            std::fflush(stdout);
        } catch (const TFileError& e) {
            std::fprintf(stderr, "rastrum: %s: %s\n", e.File.c_str(), e.Reason.c_str());
            status = 1;
        }
    }
    return status;
}

// Lists the format table as text columns or, with --json, as one object per line.
int FormatsCommand(const std::vector<std::string>& args)
{
    const TParsedArgs a = ParseArgs(args, {{"--json", false}}, "formats");
    if (a.Help) throw THelpRequest{"formats"};
    if (!a.Files.empty()) throw TUsageError{"formats: takes no file", "formats"};
    const bool json = a.Has("--json");
    if (!json) std::printf("  id  mode  %-28s  extensions\n", "name");
    for (int32_t i = 0; i < FileFormatCount(); ++i) {
        const TRSFileFormatInfo* row = FileFormatAt(i);
        const bool r = CanRead(row->FileType), w = CanWrite(row->FileType);
        // Formats in the table that can be neither read nor written are not listed.
        if (!r && !w) continue;
        std::vector<std::string> extensions;
        for (int32_t k = 0; k < ExtensionCount(row->FileType); ++k)
            extensions.push_back(Lower(ExtensionAt(row->FileType, k)));
        if (json) {
            std::vector<std::string> quoted;
            for (const std::string& e : extensions) quoted.push_back(JsonString(e));
            std::printf("{\"type\": %d, \"name\": %s, \"extensions\": [%s], \"read\": %s, \"write\": %s}\n",
                row->FileType, JsonString(row->FullName).c_str(), Join(quoted, ", ").c_str(), r ? "true" : "false",
                w ? "true" : "false");
        } else {
            // The mode column reads "rw", "r-" or "-w". Its widths match those of the heading
            // printed above, so change both together.
            std::printf("%4d  %c%c    %-28s  %s\n", row->FileType, r ? 'r' : '-', w ? 'w' : '-', row->FullName.c_str(),
                Join(extensions, " ").c_str());
        }
    }
    return 0;
}

} // namespace rastrumcli
