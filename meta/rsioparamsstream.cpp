// The stream form of TIOParams: the magic "RSIOPARAMSMAGIC" as a counted
// text, the version (103 written), then the items in a fixed order, each read
// only when the stream's version holds it. One list of items serves both
// directions: StreamItems runs it with a writer or with a reader.
//
// Callers put a zlib stream around the target, whose size is not known ahead:
// every count and length is read in pieces, so a lying one ends at the end
// of the data with a read error instead of a huge allocation.
#include "meta/rsioparams.h"

#include "core/base/rstext.h"
#include "core/stream/rsstream.h"
#include "meta/rstiffifd.h"

#include <algorithm>

namespace {

constexpr char kMagic[] = "RSIOPARAMSMAGIC";
// Must equal the number of characters in kMagic without its end zero, because LoadFromStream uses
// it both as the expected count and as the size of its text buffer.
constexpr int32_t kMagicLength = 15;
// Written by SaveToStream. Items carry no tag of their own, so a new item needs a higher number
// here and a test in StreamItems against the number before it, as RAW_F[4] has: above(102), first
// held by version 103.
constexpr int32_t kVersion = 103;
// Bounds the recursion of DicomList, and with it the stack a stream can make it use. The outermost
// list has depth 0, so depth 64 still passes and 65 is refused.
constexpr int kMaxDicomDepth = 64;
// The most by which Take grows its buffer before it must have read real data for that space: 65536
// bytes.
constexpr int64_t kChunk = 1 << 16;

// Raises the stream error for a value that breaks the format. It does not return, so the checks
// that call it need no else branch, and LoadFromStream lets the exception pass to its caller.
[[noreturn]] void Corrupt(const char* what)
{
    throw ERSStreamError(std::string("Corrupt TIOParams stream: ") + what);
}

// The writing half of the pair. Its methods share their names and reference parameters with
// TReader, so one call in StreamItems compiles for both directions; here the arguments are read
// and left unchanged.
class TWriter {
public:
    explicit TWriter(TRSStream& s) : S(s) { }
    static constexpr bool Reading = false;
    TRSStream& S;

    void I32(int32_t& v) { S.WriteI32(v); }
    void F64(double& v) { S.WriteF64(v); }
    void Flag(bool& v) { S.WriteU8(v ? 1 : 0); }
    // Sends an enum or integer as one byte, so just the low 8 bits travel and a value has to lie
    // in 0 to 255 to come back the same.
    template <class T>
    void Byte(T& v)
    {
        S.WriteU8(uint8_t(v));
    }
    // The three bytes go out in the order blue, green, red, whatever the layout of TRGB in memory.
    void RGB(TRGB& c)
    {
        const uint8_t b[3] = {c.b, c.g, c.r};
        S.WriteBuffer(b, 3);
    }
    // No count goes out with these bytes. Bytes writes the count first and then calls this.
    void Raw(std::vector<uint8_t>& v) { S.WriteBuffer(v.data(), int64_t(v.size())); }
    void Bytes(std::vector<uint8_t>& v)
    {
        S.WriteI32(int32_t(v.size()));
        Raw(v);
    }
    void Text(std::string& utf8)
    {
        // The conversion comes before the count because the count is in code page 1252 bytes, not
        // UTF-8 bytes: an e with an acute accent takes two bytes in UTF-8 but counts as 1 here.
        std::string t = RSUtf8ToCp1252(utf8);
        S.WriteI32(int32_t(t.size()));
        S.WriteBuffer(t.data(), int64_t(t.size()));
    }
    void WideText(std::u16string& t)
    {
        // The count is in UTF-16 units, not bytes or characters, so a surrogate pair counts as 2
        // and takes four bytes.
        S.WriteI32(int32_t(t.size()));
        for (char16_t c : t) S.WriteU16(uint16_t(c));
    }
    // Passes a UTF-16 field through the code page 1252 form of Text, so the stream holds one byte
    // per character here, unlike WideText.
    void Text16(std::u16string& t)
    {
        std::string u = RSUtf16ToUtf8(t);
        Text(u);
    }
    void List(std::vector<std::string>& l)
    {
        S.WriteI32(int32_t(l.size()));
        for (std::string& t : l) Text(t);
    }
    void Skip(int n)
    {
        for (int i = 0; i < n; ++i) S.WriteU8(0);
    }
};

// The reading half: the same calls as TWriter, but each argument is overwritten with what the
// stream holds. Counts go through Count and blocks through Take, so a broken length ends in an
// exception.
class TReader {
public:
    explicit TReader(TRSStream& s) : S(s) { }
    static constexpr bool Reading = true;
    TRSStream& S;

    void I32(int32_t& v) { v = S.ReadI32(); }
    void F64(double& v) { v = S.ReadF64(); }
    // A byte other than 0 counts as true, though TWriter writes just 0 or 1.
    void Flag(bool& v) { v = S.ReadU8() != 0; }
    template <class T>
    void Byte(T& v)
    {
        v = T(S.ReadU8());
    }
    void RGB(TRGB& c)
    {
        uint8_t b[3];
        S.ReadBuffer(b, 3);
        c = TRGB{b[0], b[1], b[2]};
    }
    // Refuses negative counts here, before they can become huge unsigned sizes. There is no upper
    // limit: a count that is too large is caught when the data runs out.
    int32_t Count()
    {
        const int32_t n = S.ReadI32();
        if (n < 0) Corrupt("negative count");
        return n;
    }
    // n bytes, taken in pieces so that a count larger than the data fails at
    // the data's end.
    std::vector<uint8_t> Take(int64_t n)
    {
        std::vector<uint8_t> out;
        while (int64_t(out.size()) < n) {
            // For n = 150000 the pieces are 65536, 65536 and 18928 bytes. With n = 0 the loop does
            // not run and the result is empty.
            const int64_t piece = std::min<int64_t>(kChunk, n - int64_t(out.size()));
            const size_t at = out.size();
            out.resize(at + size_t(piece));
            S.ReadBuffer(out.data() + at, piece);
        }
        return out;
    }
    void Raw(std::vector<uint8_t>& v, int64_t n) { v = Take(n); }
    void Bytes(std::vector<uint8_t>& v) { v = Take(Count()); }
    void Text(std::string& utf8)
    {
        std::vector<uint8_t> b = Take(Count());
        utf8 = RSCp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    void WideText(std::u16string& t)
    {
        // Held in 64 bits so that doubling cannot overflow: the largest count, 2147483647, needs
        // 4294967294 bytes.
        const int64_t n = Count();
        std::vector<uint8_t> b = Take(2 * n);
        t.resize(size_t(n));
        // Each unit is put together low byte first, so the bytes AC 20 give 0x20AC, the euro sign.
        for (int64_t i = 0; i < n; ++i) t[size_t(i)] = char16_t(b[size_t(2 * i)] | (b[size_t(2 * i + 1)] << 8));
    }
    void Text16(std::u16string& t)
    {
        std::string u;
        Text(u);
        t = RSUtf8ToUtf16(u);
    }
    void List(std::vector<std::string>& l)
    {
        const int32_t n = Count();
        // The texts are added one at a time, without reserving n places, so a false count costs no
        // large allocation. The caller's list is replaced after the last text, and stays as it was
        // if a read throws.
        std::vector<std::string> items;
        for (int32_t i = 0; i < n; ++i) {
            items.emplace_back();
            Text(items.back());
        }
        l = std::move(items);
    }
    void Skip(int n)
    {
        // The buffer limits n to 8, which is what both calls in StreamItems pass.
        uint8_t b[8];
        S.ReadBuffer(b, n);
    }
    // The bytes of one DICOM tag list as they stand, its structure checked
    // (version byte, elements with their values and nested lists).
    void DicomList(std::vector<uint8_t>& out, int depth)
    {
        if (depth > kMaxDicomDepth) Corrupt("DICOM tag lists nested too deep");
        const uint8_t version = S.ReadU8();
        out.push_back(version);
        // Version 0 marks a list that ends after this byte, with no element count behind it.
        if (version == 0) return;
        if (version > 3) Corrupt("DICOM tag list version");
        const int32_t n = S.ReadI32();
        if (n < 0) Corrupt("negative count");
        Append(out, n);
        for (int32_t i = 0; i < n; ++i) {
            // Each element starts with 20 fixed bytes, of which only the value length at offset 12
            // matters here; the rest is copied unread.
            uint8_t head[20];
            S.ReadBuffer(head, 20);
            out.insert(out.end(), head, head + 20);
            // Low byte first: 04 01 00 00 gives 4 + 256 = 260. The parts are joined as unsigned so
            // that a set top bit is not shifted into a signed value; such a length turns negative
            // in the cast and is refused below.
            const int32_t length = int32_t(uint32_t(head[12]) | (uint32_t(head[13]) << 8) | (uint32_t(head[14]) << 16) |
                (uint32_t(head[15]) << 24));
            if (length < 0) Corrupt("negative DICOM value length");
            std::vector<uint8_t> value = Take(length);
            out.insert(out.end(), value.begin(), value.end());
            // The width of the nested list count depends on the list's version: four bytes in
            // version 3, one byte in version 2, and absent in version 1, where the count stays 0.
            int32_t nested = 0;
            if (version >= 3) {
                nested = S.ReadI32();
                if (nested < 0) Corrupt("negative count");
                Append(out, nested);
            } else if (version == 2) {
                nested = S.ReadU8();
                out.push_back(uint8_t(nested));
            }
            // Each nested list starts with its own version byte, so it may use another layout than
            // the list around it.
            for (int32_t k = 0; k < nested; ++k) DicomList(out, depth + 1);
        }
    }

private:
    // Puts back a count that ReadI32 has taken from the stream, low byte first: 258 becomes 02 01
    // 00 00.
    static void Append(std::vector<uint8_t>& out, int32_t v)
    {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
};

// The compound items that read and write differently.
void Markers(TWriter& w, TRSMarkerList& m)
{
    m.SaveToStream(w.S);
}
// Reads the marker layout itself instead of calling a loader of the list, so that sizes pass
// through Count and Take. The first byte must be 0. The markers collect in a local list, and m
// changes after the last one was read.
void Markers(TReader& r, TRSMarkerList& m)
{
    if (r.S.ReadU8() != 0) Corrupt("marker list");
    const int32_t n = r.Count();
    TRSMarkerList loaded;
    for (int32_t i = 0; i < n; ++i) {
        // Read in its own statement because C++ does not fix the order in which call arguments are
        // evaluated; two reads inside one call could swap.
        const uint8_t code = r.S.ReadU8();
        loaded.AddMarker(code, r.Take(r.Count()));
    }
    m = std::move(loaded);
}

void Iptc(TWriter& w, TRSIPTCInfoList& l)
{
    l.SaveToStream(w.S);
}
// Works like the marker reader, except that the leading value, which must be 0, is an int32 and
// each item has two int32 numbers before its counted data.
void Iptc(TReader& r, TRSIPTCInfoList& l)
{
    if (r.S.ReadI32() != 0) Corrupt("IPTC list");
    const int32_t n = r.Count();
    TRSIPTCInfoList loaded;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t record = r.S.ReadI32();
        const int32_t dataSet = r.S.ReadI32();
        loaded.AddItem(record, dataSet, r.Take(r.Count()));
    }
    // Set after the items were added and before the move, so the list handed over carries the flag
    // even when it holds no items.
    loaded.UserChanged = true;
    l = std::move(loaded);
}

void Annot(TWriter& w, TRSRastrumAnnot& a)
{
    a.SaveToStream(w.S);
}
// Fills just the raw Data from a counted block and clears HasObjects with it, also when the block
// is empty.
void Annot(TReader& r, TRSRastrumAnnot& a)
{
    a.Data = r.Take(r.Count());
    a.HasObjects = false;
}

// A delay stored as an int32 before version 45.
template <class TIO>
void Delay(TIO& io, double& v, int32_t version)
{
    // An ordinary if, since both branches compile for either direction. The writer takes the F64
    // branch for any version; a version 44 stream holding the integer 100 gives 100.0.
    if (TIO::Reading && version < 45) {
        int32_t i = 0;
        io.I32(i);
        v = double(i);
    } else {
        io.F64(v);
    }
}

} // namespace

// Empty until some other code sets it, and LoadFromFileFormat returns false as long as it is. It
// is static, so one hook serves all records.
std::function<bool(TIOParams&, TRSStream&, int32_t)> TIOParams::FileFormatParamsHook;

template <class TIO>
void TIOParams::StreamItems(TIO& io, int32_t v)
{
    // Strictly greater, so above(50) means version 51 and later. The writer passes 103, which
    // makes each of these tests true when saving.
    auto above = [v](int32_t n) { return v > n; };

    if (above(50)) { // 3
        std::u16string text;
        if constexpr (!TIO::Reading) text = SyncXMP().Dump(0);
        io.WideText(text);
        if constexpr (TIO::Reading) Dictionary().Parse(text);
    }
    if (above(42)) { // 4: the EXIF fields as a TIFF file without a picture
        std::vector<uint8_t> exif;
        if constexpr (!TIO::Reading) {
            // A record without EXIF data writes a count of 0, and on reading an empty block is not
            // handed to the EXIF parser.
            if (EXIF_HasEXIFData) exif = RSBuildEXIFBlock(*this, false);
        }
        io.Bytes(exif);
        if constexpr (TIO::Reading) {
            if (!exif.empty()) RSReadEXIFBlock(exif.data(), exif.size(), *this);
        }
    }
    io.Text16(FileName); // 5
    // Versions 0 and 1 hold the file type as a single byte, later ones as an int32.
    if (TIO::Reading && v <= 1) { // 6
        io.Byte(FileType);
    } else {
        io.I32(FileType);
    }
    io.I32(BitsPerSample); // 7
    io.I32(SamplesPerPixel);
    io.I32(FWidth);
    io.I32(FHeight);
    if (above(99)) { // 8
        io.I32(RequestedWidth);
        io.I32(RequestedHeight);
        io.Flag(UseRequestedSize);
    }
    io.I32(FDpiX); // 9
    io.I32(FDpiY);
    { // 10
        int32_t count = int32_t(FColorMap.size());
        io.I32(count);
        if constexpr (TIO::Reading) {
            // Checked before any memory is taken: at most 65536 entries, so the block below is no
            // larger than 196608 bytes. The reader takes it whole, while the writer sends the same
            // three bytes per entry one entry at a time.
            if (count < 0 || count > 65536) Corrupt("colour table count");
            FColorMap.clear();
            std::vector<uint8_t> b = io.Take(3 * int64_t(count));
            FColorMap.resize(size_t(count));
            for (int32_t i = 0; i < count; ++i)
                FColorMap[size_t(i)] = TRGB{b[size_t(3 * i)], b[size_t(3 * i + 1)], b[size_t(3 * i + 2)]};
        } else {
            for (TRGB& c : FColorMap) io.RGB(c);
        }
    }
    if (above(24)) { // 11
        io.I32(FImageIndex);
        io.I32(FImageCount);
        io.Flag(FGetThumbnail);
    }
    if (above(79)) io.Flag(ReadMetadata); // 12
    if (above(37)) io.Flag(FEnableAdjustOrientation); // 13
    if (above(43)) io.Flag(BMP_NoFileHeader); // 14
    io.Byte(TIFF_Compression); // 15
    io.I32(TIFF_ImageIndex);
    io.Byte(TIFF_Photometric);
    io.I32(TIFF_PlanarConfig);
    if (above(46)) io.I32(TIFF_NewSubfileType); // 16
    io.I32(TIFF_XPos); // 17
    io.I32(TIFF_YPos);
    io.Text(TIFF_DocumentName); // 18
    io.Text(TIFF_ImageDescription);
    io.Text(TIFF_PageName);
    io.I32(TIFF_PageNumber); // 19
    io.I32(TIFF_PageCount);
    if (above(3)) io.I32(TIFF_ImageCount); // 20
    if (above(5)) io.I32(FTiffOrientation); // 21, without the setter
    if (above(9)) io.I32(TIFF_JPEGQuality); // 22
    if (above(15)) io.Byte(TIFF_JPEGColorSpace); // 23
    if (above(25)) io.I32(TIFF_FillOrder); // 24
    if (above(29)) io.I32(TIFF_ZIPCompression); // 25
    if (above(30)) io.I32(TIFF_SubIndex); // 26
    if (above(31)) io.Flag(TIFF_ByteOrder); // 27
    if (above(39)) io.I32(TIFF_GetTile); // 28
    if (above(45)) io.I32(TIFF_StripCount); // 29
    if (above(50)) io.Flag(TIFF_BigTIFF); // 30
    if (above(89)) io.Flag(TIFF_NormalizeFloat); // 31
    if (above(49)) { // 32
        io.Bytes(TIFF_PhotoshopImageResources);
        io.Bytes(TIFF_PhotoshopImageSourceData);
    }
    io.Text(GIF_Version); // 33
    io.I32(GIF_ImageIndex); // 34
    io.I32(GIF_XPos);
    io.I32(GIF_YPos);
    io.I32(GIF_DelayTime);
    io.Flag(GIF_FlagTranspColor); // 35
    io.RGB(GIF_TranspColor);
    io.Flag(GIF_Interlaced);
    io.I32(GIF_ScreenWidth); // 36
    io.I32(GIF_ScreenHeight);
    io.RGB(GIF_Background);
    io.I32(GIF_AspectRatio);
    if (above(3)) io.I32(GIF_ImageCount); // 37
    if (above(8)) io.List(GIF_Comments); // 38
    if (above(11)) io.Byte(GIF_Disposal); // 39
    if (above(48)) io.Flag(GIF_RawLoad); // 40
    io.Byte(JPEG_ColorSpace); // 41
    io.I32(JPEG_Quality);
    io.Byte(JPEG_DCTMethod);
    io.Flag(JPEG_OptimalHuffman);
    io.I32(JPEG_Smooth);
    io.Flag(JPEG_Progressive);
    if (above(0)) io.Byte(JPEG_Scale); // 41a
    if (above(3)) Markers(io, JPEG_MarkerList); // 42
    if (above(6)) { // 43
        io.I32(OriginalWidth);
        io.I32(OriginalHeight);
    }
    if (above(19)) { // 44
        io.Flag(JPEG_EnableAdjustOrientation);
        io.Flag(JPEG_GetExifThumbnail);
    }
    if (above(38)) io.Byte(JPEG_ChromaSubsampling); // 45
    if (above(7)) { // 46
        io.Byte(J2000_ColorSpace);
        io.F64(J2000_Rate);
        io.Flag(J2000_Reserved1);
    }
    if (above(82)) { // 47
        io.I32(J2000_Reserved2);
        io.I32(J2000_Reserved3);
        io.I32(J2000_Reduction);
        io.F64(J2000_Reserved4);
    }
    io.I32(PCX_Version); // 48
    io.Flag(PCX_Compression); // 49
    io.Byte(BMP_Version);
    io.Byte(BMP_Compression);
    if (above(27)) io.Flag(BMP_HandleTransparency); // 50
    // Version 0 has eight other bytes in this place. They must be read over, or the items behind
    // them would be taken from the wrong position.
    if (above(0)) // 51
        io.I32(ICO_ImageIndex);
    else
        io.Skip(8);
    if (above(2)) io.RGB(ICO_Background); // 52
    if (above(10)) { // 53
        // No count goes into the stream for the sizes or the bit counts, so the reader must have
        // as many entries in both as the writer had.
        for (TRSIcoSize& s : ICO_Sizes) {
            io.I32(s.Width);
            io.I32(s.Height);
        }
        for (int32_t& b : ICO_BitCount) io.I32(b);
    }
    if (above(86)) io.Flag(ICO_PNGCompressed); // 54
    if (above(0)) { // 55
        io.I32(CUR_ImageIndex);
        io.I32(CUR_XHotSpot);
        io.I32(CUR_YHotSpot);
    } else {
        // Eight bytes stand here in version 0, not the twelve of the three later values.
        io.Skip(8);
    }
    if (above(2)) io.RGB(CUR_Background); // 56
    io.Flag(PNG_Interlaced); // 57
    io.RGB(PNG_Background);
    io.Byte(PNG_Filter);
    io.I32(PNG_Compression);
    if (above(22)) { // 58
        io.List(PNG_TextKeys);
        io.List(PNG_TextValues);
    }
    if (above(36)) { // 59
        if constexpr (TIO::Reading) {
            std::vector<uint8_t> list;
            // The list has no total length in front of it, so it is walked to find its end and
            // check its structure. The copy then goes to the tag list's loader, which can thus
            // read no further than this list.
            io.DicomList(list, 0);
            TRSReadOnlyMemoryStream in(list.data(), list.size());
            DICOM_Tags().LoadFromStream(in);
        } else if (FDicomTags) {
            FDicomTags->SaveToStream(io.S);
        } else {
            // The list a first access would make, without making it here.
            TRSDicomTags made;
            made.SetTagString(0x0002, 0x0010, DicomTransferSyntaxUID(FDicomCompression), rsdvUI);
            made.SaveToStream(io.S);
        }
    }
    if (above(47)) { // 60
        io.F64(DICOM_Reserved);
        io.Byte(DICOM_Range);
    }
    if (above(49)) { // 61
        // A local copy, because the value is set through a setter and not through a reference. On
        // reading, the starting value is overwritten by the next call.
        uint8_t compression = DICOM_Compression();
        io.Byte(compression);
        if constexpr (TIO::Reading) {
            // The accessor also names the transfer syntax in the tag list; a
            // list whose element there holds no text keeps it as read.
            try {
                // Depends on item 59 coming first: the tag list from the stream is already loaded,
                // and the setter works on that list. The catch covers this call alone, so read
                // errors still end the load.
                SetDICOM_Compression(compression);
            } catch (const ERSException&) {
                FDicomCompression = compression;
            }
        }
        io.I32(DICOM_JPEGQuality);
        io.F64(DICOM_J2000Rate);
    }
    if (above(51)) { // 63
        io.F64(DICOM_RescaleIntercept);
        io.F64(DICOM_RescaleSlope);
    }
    if (above(61)) { // 64
        io.F64(DICOM_WindowCenter);
        io.F64(DICOM_WindowWidth);
    }
    if (above(90)) io.Flag(DICOM_PixelData); // 65
    if (above(26)) io.Flag(PSD_LoadLayers); // 66
    if (above(33)) io.Flag(PSD_ReplaceLayers); // 67
    if (above(35)) io.Flag(PSD_Reserved); // 68
    if (above(50)) { // 69
        io.Flag(PSD_LargeDocument);
        io.Text(PSD_Text);
    }
    if (above(75)) io.Flag(PSD_UseMergedImage); // 70
    if (above(40)) { // 71
        io.F64(WIC_Quality);
        io.Flag(WIC_Reserved);
    }
    if (above(2)) { // 72
        io.I32(TGA_XPos);
        io.I32(TGA_YPos);
        io.Flag(TGA_Compressed);
        io.Text(TGA_Descriptor);
        io.Text(TGA_Author);
        io.F64(TGA_Date);
        io.Text(TGA_ImageName);
        io.RGB(TGA_Background);
        io.F64(TGA_AspectRatio);
        io.F64(TGA_Gamma);
        io.Flag(TGA_GrayLevel);
    }
    if (above(3)) Iptc(io, IPTC_Info); // 73
    if (above(4)) io.List(PXM_Comments); // 74
    if (above(5)) { // 75, 76
        io.I32(AVI_FrameCount);
        Delay(io, AVI_FrameDelayTime, v);
    }
    if (above(13)) { // 77, 78
        io.I32(PS_PaperWidth);
        io.I32(PS_PaperHeight);
        io.Byte(PS_Compression);
        io.Text(PS_Title);
        io.I32(PDF_PaperWidth);
        io.I32(PDF_PaperHeight);
    }
    if (above(75)) io.I32(PDF_PaperMargin); // 79
    if (above(13)) io.Byte(PDF_Compression); // 80
    // From version 101 on there are eight UTF-16 texts. Versions 15 to 100 hold the first six in
    // the one-byte form, and reading them leaves the two date fields as they were.
    if (above(100)) { // 81
        for (std::u16string* t : {&PDF_Title, &PDF_Author, &PDF_Subject, &PDF_Keywords, &PDF_Creator, &PDF_Producer,
                 &PDF_CreationDate, &PDF_ModDate})
            io.WideText(*t);
    } else if (above(14)) {
        for (std::u16string* t : {&PDF_Title, &PDF_Author, &PDF_Subject, &PDF_Keywords, &PDF_Creator, &PDF_Producer})
            io.Text16(*t);
    }
    if (above(17)) io.I32(DCX_ImageIndex); // 82
    if (above(50)) Annot(io, RastrumAnnot); // 83
    // Streams one ICC profile as a counted block. Writing does not create a missing profile: the
    // output profile is then written as the built-in sRGB one, the others as an empty block.
    // Reading calls the accessor given in create and loads the bytes into its profile, even when
    // there are none.
    auto profile = [&](TRSValuePtr<TRSICC>& holder, TRSICC& (TIOParams::*create)()) {
        std::vector<uint8_t> bytes;
        if constexpr (TIO::Reading) {
            io.Bytes(bytes);
            (this->*create)().LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
        } else {
            if (holder)
                bytes = holder->Bytes();
            else if (create == &TIOParams::OutputICCProfile)
                bytes = TRSICC::BuiltInSRGB().Bytes();
            io.Bytes(bytes);
        }
    };
    if (above(16)) { // 84
        profile(FInputICC, &TIOParams::InputICCProfile);
        profile(FOutputICC, &TIOParams::OutputICCProfile);
    }
    if (above(32)) profile(FReserveICC, &TIOParams::ReserveICCProfile); // 85
    // Later versions put new values between the old ones, hence the tests inside the block. A
    // version 70 stream goes from RAW_D[0] straight to RAW_D[2], while version 76 and later have
    // RAW_D[1] between them.
    if (above(17)) { // 86 to 98
        io.Flag(RAW_HalfSize);
        io.F64(RAW_D[0]);
        if (above(75)) io.F64(RAW_D[1]);
        io.F64(RAW_D[2]);
        if (above(75)) {
            // Flag takes a reference to bool, so the RAW_F entries pass through local copies.
            // Storing them back matters when reading; when writing it puts back the same values.
            bool f0 = RAW_F[0], f1 = RAW_F[1];
            io.Flag(f0);
            io.Flag(f1);
            RAW_F[0] = f0, RAW_F[1] = f1;
        }
        io.F64(RAW_D[3]);
        io.F64(RAW_D[4]);
        if (above(75)) io.Byte(RAW_Interpolation);
        io.Flag(RAW_QuickInterpolate);
        io.Flag(RAW_UseAutoWB);
        io.Flag(RAW_UseCameraWB);
        bool f2 = RAW_F[2];
        io.Flag(f2);
        RAW_F[2] = f2;
        if (above(79)) {
            bool f3 = RAW_F[3];
            io.Flag(f3);
            RAW_F[3] = f3;
            io.Flag(RAW_GetEmbeddedJpeg);
            // The number of entries is not stored, so the length of RAW_M is part of the format.
            for (double& m : RAW_M) io.F64(m);
        }
        if (above(90)) {
            io.I32(RAW_EmbeddedJpegMinWidth);
            io.I32(RAW_EmbeddedJpegMinHeight);
            io.Byte(RAW_EmbeddedJpegLoading);
        }
        io.Text(RAW_Camera);
        io.Flag(RAW_GetExifThumbnail);
        if (above(21)) io.Flag(RAW_AutoAdjustColors);
        if (above(34)) io.Text(RAW_ExtraText);
        if (above(102)) {
            bool f4 = RAW_F[4];
            io.Flag(f4);
            RAW_F[4] = f4;
        }
    }
    if (above(20)) { // 99, 100
        io.I32(Video_FrameCount);
        Delay(io, Video_FrameDelayTime, v);
    }
    if (above(22)) { // 101
        io.Flag(Video_Reserved1);
        io.Flag(Video_Reserved2);
        io.I32(Video_Reserved3);
        io.I32(Video_Reserved4);
    }
    if (above(41)) io.Flag(Video_Reserved5); // 102
    if (above(69)) { // 103
        io.I32(RSN_Compression);
        io.WideText(RSN_Description);
        io.I32(RSN_LayerCount);
        io.I32(RSN_Version);
        io.Flag(FitsThumbnailSize);
    }
    if (above(80)) io.Flag(RSN_IncludeBackground); // 104
    if (above(69)) io.I32(SVG_ImageCompression); // 105
    if (above(81)) { // 106
        io.WideText(WIC_CodecInfo.FriendlyName);
        io.WideText(WIC_CodecInfo.Author);
        io.WideText(WIC_CodecInfo.Version);
    }
}

// Writes the current version whatever version the record was loaded from. The head takes 23 bytes:
// a count of 4, the 15 characters of the magic, and 4 for the version.
void TIOParams::SaveToStream(TRSStream& stream)
{
    TWriter w(stream);
    // A copy, since Text takes a reference to a changeable std::string. The magic is plain ASCII,
    // so the code page conversion leaves its length at 15.
    std::string magic = kMagic;
    w.Text(magic);
    int32_t version = kVersion;
    w.I32(version);
    StreamItems(w, version);
}

// Reads into a copy and assigns it at the end, so an exception leaves this record as it was,
// though the stream has moved on. With checkMagic false, a counted text of any length and content
// is accepted in place of the magic.
void TIOParams::LoadFromStream(TRSStream& stream, bool checkMagic)
{
    TReader r(stream);
    const int32_t length = stream.ReadI32();
    if (checkMagic) {
        char text[kMagicLength] = {};
        // Read only when the length matches. The first four bytes of some other file, such as an
        // image, are thus never used as a size, and the test below fails with the clearer message.
        if (length == kMagicLength) stream.ReadBuffer(text, kMagicLength);
        if (length != kMagicLength || std::string(text, kMagicLength) != kMagic)
            throw ERSException("Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to "
                               "load parameters from image files.");
    } else {
        if (length < 0) Corrupt("negative count");
        r.Take(length);
    }
    const int32_t version = stream.ReadI32();
    // Starting from the current record means that plain fields which the stream's version lacks
    // keep their present values instead of falling back to defaults.
    TIOParams loaded(*this);
    // XMP is the exception: it is cleared before reading, so a stream below version 51, which
    // holds none, does not leave the old XMP in the result.
    loaded.FXmpPending = false;
    loaded.Dictionary().Clear();
    loaded.StreamItems(r, version);
    // Everything was read: the record takes it (a copy keeps its owner).
    *this = loaded;
}

// The hook fills a copy, and this record takes it over only when the hook returns true. A false
// result or an exception from the hook leaves the record unchanged.
bool TIOParams::LoadFromFileFormat(TRSStream& stream, int32_t fileType)
{
    if (!FileFormatParamsHook) return false;
    TIOParams loaded(*this);
    if (!FileFormatParamsHook(loaded, stream, fileType)) return false;
    Assign(loaded);
    return true;
}
