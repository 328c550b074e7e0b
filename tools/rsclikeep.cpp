// What a conversion keeps, and the note on what it loses.
#include "tools/rsclikeep.h"

#include "core/pixels/rsbitmapconv.h"
#include "io/rastrumio.h"
#include "tools/rsclitext.h"

#include <algorithm>

namespace rastrumcli {

namespace {

// What the formats hold, as written anywhere (not only by this build).
const TFormatHolds kHolds[] = {
    // type    alpha  binary deep   colour max  ICC    EXIF   XMP    text   comm.  res.
    {ioPNG, true, true, true, true, 0, true, true, true, true, true, true},
    {ioJPEG, false, false, false, true, 0, true, true, true, false, true, true},
    {ioBMP, true, true, false, true, 0, false, false, false, false, false, true},
    {ioGIF, false, true, false, true, 256, false, false, false, false, true, false},
    {ioTIFF, true, true, true, true, 0, true, true, true, false, true, true},
    {ioPCX, false, false, false, true, 0, false, false, false, false, false, true},
    {ioDCX, false, false, false, true, 0, false, false, false, false, false, true},
    {ioTGA, true, true, false, true, 0, false, false, false, false, false, false},
    {ioPXM, false, false, true, true, 0, false, false, false, false, true, false},
    {ioICO, true, true, false, true, 0, false, false, false, false, false, false},
    {ioWBMP, false, false, false, false, 2, false, false, false, false, false, false},
};

// The code of JPEG's COM segment, whose payload is free text. ContentOf gathers comments from
// these markers and PlaceComments writes them back as such.
constexpr uint8_t kJpegComment = 0xFE;
const char* const kCommentKey = "Comment";

// ContentOf takes every other format as colour, so a palette picture counts as colour even when
// its entries are all gray.
bool IsGrayFormat(TRSPixelFormat f)
{
    return f == rs1g || f == rs8g || f == rs16g || f == rs32f;
}

// Distinct colours of the picture, counted up to limit (one bit per colour).
int32_t CountColours(TRSBitmap& b, int32_t limit)
{
    // One bit for each 24-bit colour: 2^18 words of 64 bits are 2^24 bits, which takes 2 MiB
    // whatever the size of the picture.
    std::vector<uint64_t> seen(size_t(1) << 18);
    std::vector<TRGB> row(size_t(b.Width()));
    int32_t count = 0;
    for (int32_t y = 0; y < b.Height(); ++y) {
        RSRowToRGB(b, b.ScanLine(y), 0, b.Width(), row.data());
        for (const TRGB& c : row) {
            const uint32_t k = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            // The upper 18 bits of the key choose the word and the lower 6 the bit: colour
            // 0x000041 is 65, so word 1, bit 1.
            uint64_t& word = seen[k >> 6];
            const uint64_t bit = uint64_t(1) << (k & 63);
            if (word & bit) continue;
            word |= bit;
            // Counting ends at the limit, so a result equal to limit means "at least that many". A
            // caller asking whether there are more than 256 has to pass 257.
            if (++count >= limit) return limit;
        }
    }
    return count;
}

// Whether every pixel of an rs24RGB picture is a gray.
bool AllGray(TRSBitmap& b)
{
    // The step of three bytes per pixel fits rs24RGB alone; RestoreFileKind tests the format
    // before it calls this.
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.ScanLine(y);
        for (int32_t x = 0; x < b.Width(); ++x, p += 3)
            if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
}

// Comments of the source that the target keeps in its own place.
void PlaceComments(TIOParams& p, int32_t source, int32_t target, const std::vector<std::string>& comments)
{
    // For a save in the source's own format the parameters already hold the comments where the
    // reader put them, and adding them again would double them.
    if (comments.empty() || source == target) return;
    switch (target) {
    case ioPNG:
        for (const std::string& c : comments) {
            // Keys and values are parallel lists matched by index, so both must grow together.
            p.PNG_TextKeys.push_back(kCommentKey);
            p.PNG_TextValues.push_back(c);
        }
        break;
    case ioJPEG:
        for (const std::string& c : comments) p.JPEG_MarkerList.AddMarker(kJpegComment, c.data(), c.size());
        break;
    case ioGIF:
        // Assigning loses nothing: ContentOf has already gathered the comments that were in this
        // list.
        p.GIF_Comments = comments;
        break;
    case ioPXM:
        p.PXM_Comments = comments;
        break;
    case ioTIFF:
        // The field is a single string, so several comments become lines of it. A description that
        // is already set wins over them.
        if (p.TIFF_ImageDescription.empty()) p.TIFF_ImageDescription = Join(comments, "\n");
        break;
    default:
        break;
    }
}

} // namespace

bool HasEXIF(const TIOParams& p)
{
    // The flag answers first; the marker search covers a segment that was kept as raw bytes
    // without setting it.
    if (p.EXIF_HasEXIFData) return true;
    for (int32_t i = 0; i < p.JPEG_MarkerList.Count(); ++i) {
        const std::vector<uint8_t>& d = p.JPEG_MarkerList.MarkerData(i);
        // Other data such as XMP also travels in segments with code 0xE1, so the signature
        // decides. It is "Exif" and two zero bytes: the second zero is the literal's own
        // terminator, which makes up the six bytes compared. The size test must come first, or a
        // short segment would be read past its end.
        if (p.JPEG_MarkerList.MarkerCode(i) == 0xE1 && d.size() >= 6 && std::equal(d.begin(), d.begin() + 6, "Exif\0"))
            return true;
    }
    return false;
}

const TFormatHolds* FormatHolds(int32_t fileType)
{
    // The result points into the static table, so it stays valid and is not to be freed.
    for (const TFormatHolds& h : kHolds)
        if (h.Type == fileType) return &h;
    return nullptr;
}

TContent ContentOf(TPicture& picture)
{
    TRSBitmap& b = picture.Bitmap();
    TIOParams& p = picture.Params();
    TContent c;
    if (b.HasAlphaChannel(true)) {
        c.Alpha = true;
        TRSBitmap& a = *b.ExistingAlphaChannel();
        // The break leaves only the inner loop, so the outer condition ends the search too. Values
        // 0 and 255 alone leave AlphaLevels false; a single 128 sets it.
        for (int32_t y = 0; y < a.Height() && !c.AlphaLevels; ++y) {
            const uint8_t* row = a.ScanLine(y);
            for (int32_t x = 0; x < a.Width(); ++x)
                if (row[x] != 0 && row[x] != 255) {
                    c.AlphaLevels = true;
                    break;
                }
        }
    }
    const TRSPixelFormat f = b.PixelFormat();
    c.Deep = f == rs16g || f == rsRGB48 || f == rs32f;
    c.Colour = !IsGrayFormat(f);
    c.ICC = p.HasInputICCProfile() && !p.InputICCProfile().IsEmpty();
    c.EXIF = HasEXIF(p);
    c.XMP = !p.XMP_Info().empty();
    // A key without a value, or a value without a key, is ignored.
    const size_t texts = std::min(p.PNG_TextKeys.size(), p.PNG_TextValues.size());
    for (size_t i = 0; i < texts; ++i) {
        // The key is compared without regard to case. For other keys only the name is collected,
        // because PrepareSave lists names in its note and leaves the texts in the parameters.
        if (Lower(p.PNG_TextKeys[i]) == "comment")
            c.Comments.push_back(p.PNG_TextValues[i]);
        else
            c.TextKeys.push_back(p.PNG_TextKeys[i]);
    }
    for (int32_t i = 0; i < p.JPEG_MarkerList.Count(); ++i)
        if (p.JPEG_MarkerList.MarkerCode(i) == kJpegComment) {
            const std::vector<uint8_t>& d = p.JPEG_MarkerList.MarkerData(i);
            c.Comments.push_back(TextAsUtf8(std::string(d.begin(), d.end())));
        }
    // A TIFF's description is its comment (as a comment written into a TIFF becomes its description).
    if (picture.SourceType() == ioTIFF && !p.TIFF_ImageDescription.empty())
        c.Comments.push_back(TextAsUtf8(p.TIFF_ImageDescription));
    for (const std::string& s : p.GIF_Comments) c.Comments.push_back(TextAsUtf8(s));
    for (const std::string& s : p.PXM_Comments) c.Comments.push_back(TextAsUtf8(s));
    c.DpiX = p.DpiX();
    c.DpiY = p.DpiY();
    c.Resolution = KnownDpi(c.DpiX) || KnownDpi(c.DpiY);
    const int32_t o = p.EXIF_Orientation();
    // Values outside 1 to 8, such as 0, count as 1, the upright position, and so cause no note
    // about a lost orientation.
    c.Orientation = o >= 1 && o <= 8 ? o : 1;
    c.Frames = picture.SourceFrames();
    return c;
}

bool RestoreFileKind(TRSBitmap& b, const TIOParams& p)
{
    // True also means that there was nothing to convert; callers can take only false as a failure.
    if (b.PixelFormat() != rs24RGB || p.BitsPerSample > 8) return true;
    const int32_t colours = p.ColorMapCount();
    // A picture with some coloured pixel stays as it is and gives true. Otherwise the result is
    // that of the conversion, so only a failed conversion gives false.
    if (colours == 0 && (p.SamplesPerPixel == 1 || p.SamplesPerPixel == 2)) return !AllGray(b) || b.ConvertTo(rs8g);
    // Every pixel is one of at most 256 map colours: the palette holds them exactly.
    if (colours > 0 && colours <= 256 && p.SamplesPerPixel == 1 && !b.HasAlphaChannel(true)) return b.ConvertTo(rs8p);
    return true;
}

std::vector<std::string> ReadLosses(TPicture& picture)
{
    std::vector<std::string> lost;
    const int32_t bits = picture.SourceBitsPerSample();
    const TContent c = ContentOf(picture);
    // At most one note results: when the colour samples were reduced, the alpha is not mentioned
    // separately. A 16-bit file held as rs24RGB gives the first note; held as rsRGB48 with partial
    // alpha it gives the second.
    if (bits > 8 && !c.Deep) lost.push_back(std::to_string(bits) + "-bit samples (read with 8 bits by this build)");
    // The alpha plane holds 8 bits, also beside 16-bit colour.
    else if (bits > 8 && c.AlphaLevels)
        lost.push_back(std::to_string(bits) + "-bit alpha (read with 8 bits by this build)");
    return lost;
}

std::vector<std::string> PrepareSave(TPicture& picture, int32_t type, const TSaveChoices& choices)
{
    TRSBitmap& b = picture.Bitmap();
    TIOParams& p = picture.Params();
    // Taken before anything is set, since the steps below overwrite resolution and comments in the
    // same parameters it reads.
    const TContent c = ContentOf(picture);
    const TFormatHolds* h = FormatHolds(type);
    const TRSPixelFormat f = b.PixelFormat();

    // Depth and samples from the picture itself (a resized palette picture
    // is written in colour, not quantised back); alpha as a fourth sample in
    // formats that hold every level, so palette and gray pictures keep theirs.
    RSSaveDepthFromFormat(p, b, type);
    // This and the alpha case below override what RSSaveDepthFromFormat chose, so they must follow
    // it.
    if (f == rsRGB48) p.BitsPerSample = 16;
    if (c.Alpha && h && h->Alpha) {
        // Sixteen bits need both sides: rsRGB48 with alpha goes to PNG as 4 samples of 16 bits,
        // but to BMP as 4 samples of 8.
        p.BitsPerSample = c.Deep && h->Deep ? 16 : 8;
        p.SamplesPerPixel = 4;
    }
    p.BMP_HandleTransparency = c.Alpha;
    if (type == ioJPEG) {
        // Value 1 goes with gray pictures. A colour picture that still carries it is moved to 2,
        // while other values stay as they are.
        if (IsGrayFormat(f))
            p.JPEG_ColorSpace = 1;
        else if (p.JPEG_ColorSpace == 1)
            p.JPEG_ColorSpace = 2;
    }
    p.SetWidth(b.Width());
    p.SetHeight(b.Height());
    // The EXIF sizes follow the bitmap only where they were present, so that no new field appears.
    if (p.EXIF_ExifImageWidth() > 0) p.SetEXIF_ExifImageWidth(b.Width());
    if (p.EXIF_ExifImageHeight() > 0) p.SetEXIF_ExifImageHeight(b.Height());
    // No resolution is written that the source did not have.
    if (!c.Resolution) {
        p.SetDpiX(0);
        p.SetDpiY(0);
    }
    // A quality from the command line wins over the source's. When neither is positive, the
    // parameters keep the values they have.
    const int32_t quality = choices.Quality > 0 ? choices.Quality : picture.SourceQuality().Quality;
    if (quality > 0) {
        p.JPEG_Quality = quality;
        p.TIFF_JPEGQuality = quality;
    }
    PlaceComments(p, picture.SourceType(), type, c.Comments);

    std::vector<std::string> lost;
    if (h) {
        // A picture with alpha values 0, 128 and 255 loses its semi-transparent levels in a GIF
        // and all transparency in a JPEG. With only 0 and 255 the GIF loses nothing.
        if (c.Alpha && !h->Alpha) {
            if (!h->BinaryAlpha)
                lost.push_back("transparency");
            else if (c.AlphaLevels)
                lost.push_back("semi-transparent levels (fully transparent pixels are kept)");
        }
        if (c.Deep && !h->Deep) lost.push_back("16-bit samples (written with 8 bits)");
        // A target without colour gets this note alone, not the colour limit as well. Counting
        // reads the whole picture in the worst case, so it comes last and is skipped for gray and
        // for rs8p, which cannot exceed 256 colours. For GIF the limit passed is 257, and only
        // reaching it gives the note.
        if (c.Colour && !h->Colour)
            lost.push_back("colours (black and white only)");
        else if (h->MaxColours > 0 && f != rs8p && c.Colour && CountColours(b, h->MaxColours + 1) > h->MaxColours)
            lost.push_back("colours beyond " + std::to_string(h->MaxColours));
        if (c.ICC && !h->ICC) lost.push_back("the ICC profile");
        // Orientation is carried by EXIF, so a target without EXIF loses it even when the source
        // has no other EXIF data. The hint about --auto-orient is left out once that option was
        // used.
        if (!h->EXIF && (c.EXIF || c.Orientation != 1)) {
            std::string item = c.EXIF ? "EXIF data" : "the orientation";
            if (c.Orientation != 1 && !choices.AutoOriented)
                item += " (orientation " + std::to_string(c.Orientation) + ": --auto-orient turns the pixels instead)";
            lost.push_back(item);
        }
        if (c.XMP && !h->XMP) lost.push_back("XMP data");
        if (!c.TextKeys.empty() && !h->Text) lost.push_back("text (" + Join(c.TextKeys, ", ") + ")");
        if (!c.Comments.empty() && !h->Comments) lost.push_back("comments");
        if (c.Resolution && !h->Resolution)
            lost.push_back("the resolution (" + std::to_string(c.DpiX) + "x" + std::to_string(c.DpiY) + " dpi)");
    }
    // Formats whose sides have a limit: their writers reduce a larger picture.
    const int32_t maxSide = type == ioWBMP ? 255 : type == ioICO ? 256 : 0;
    // This note and the one on frames stand outside the table test, so they also appear for
    // formats without a row. A 300x200 picture saved as ioICO is reported because 300 exceeds 256.
    if (maxSide > 0 && std::max(b.Width(), b.Height()) > maxSide)
        lost.push_back("the size (" + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) +
            " is reduced to fit " + std::to_string(maxSide) + "x" + std::to_string(maxSide) + ")");
    // The count excludes the frame being written: 3 frames give "2 more frames", 2 give "1 more
    // frame".
    if (c.Frames > 1 && !choices.EveryFrame)
        lost.push_back(std::to_string(c.Frames - 1) + " more frame" + (c.Frames > 2 ? "s" : "") + " (frame " +
            std::to_string(choices.Index) + " is written)");
    return lost;
}

} // namespace rastrumcli
