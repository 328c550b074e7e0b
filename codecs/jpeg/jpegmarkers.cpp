// The saver's preparation of the segments a JPEG file carries: the
// Photoshop resolution record, IPTC, EXIF (with a thumbnail), XMP and
// annotations.
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpegbinding.h"

#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"
#include "meta/rstiffifd.h"
#include "core/base/rsbytes.h"
#include "core/stream/rsstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace rsjpeg;

namespace {

// The 8BIM resolution record (0x03ED) of a Photoshop APP13 segment gets the
// given resolution; nothing happens when there is none.
void PatchPhotoshopResolution(std::vector<uint8_t>& d, int32_t dpiX, int32_t dpiY)
{
    // The array's terminating zero counts as part of the header: 13 characters plus the zero make
    // the 14 bytes compared, so the first record starts at offset 14.
    const char head[] = "Photoshop 3.0";
    if (d.size() < 14 || std::memcmp(d.data(), head, 14) != 0) return;
    size_t p = 14;
    while (p + 12 <= d.size() && std::memcmp(&d[p], "8BIM", 4) == 0) {
        const uint16_t id = RSGetBE16(&d[p + 4]);
        size_t q = p + 6;
        const size_t nameLen = d[q];
        // The name is a length byte plus text, padded together to an even size: length 0 takes 2
        // bytes, 3 takes 4, 4 takes 6.
        q += (nameLen + 2) & ~size_t(1);
        if (q + 4 > d.size()) return;
        const uint32_t size = RSGetBE32(&d[q]);
        q += 4;
        // Comparing with the bytes left, rather than adding size to q, cannot overflow; a record
        // that claims more than remains ends the walk with the data untouched.
        if (size > d.size() - q) return;
        if (id == 0x03ED && size >= 16) {
            // Resolutions are 16.16 fixed point, so 300 is stored as 0x012C0000. The clamp to
            // 32767 keeps the shifted value within 32 bits and its sign bit clear.
            RSPutBE32(&d[q], uint32_t(std::clamp(dpiX, 0, 32767)) << 16);
            RSPutBE16(&d[q + 4], 1);
            RSPutBE32(&d[q + 8], uint32_t(std::clamp(dpiY, 0, 32767)) << 16);
            RSPutBE16(&d[q + 12], 1);
            return;
        }
        // Record data is padded to even length but the size field excludes the pad: size 5
        // advances by 6.
        p = q + ((size + 1) & ~uint32_t(1));
    }
}

// Returns the first match or -1. The marker code alone is not enough, because EXIF, XMP and
// annotations all use APP1; the predicate tells them apart by content.
int32_t IndexOfSegment(const TRSMarkerList& list, uint8_t code, bool (*is)(const uint8_t*, size_t))
{
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list.MarkerCode(i) == code && is(list.MarkerData(i).data(), list.MarkerData(i).size())) return i;
    return -1;
}

// Replaces the EXIF segment, or adds one.
void PutEXIFSegment(TRSMarkerList& list, std::vector<uint8_t> block)
{
    const int32_t at = IndexOfSegment(list, kAPP1, IsEXIFSegment);
    if (at >= 0)
        list.MarkerData(at) = std::move(block);
    else
        list.AddMarker(kAPP1, std::move(block));
}

void DeleteSegments(TRSMarkerList& list, uint8_t code, bool (*is)(const uint8_t*, size_t))
{
    // Runs backwards because a deletion shifts later entries down; going forward, the second of
    // two adjacent matches would be skipped.
    for (int32_t i = list.Count() - 1; i >= 0; --i)
        if (list.MarkerCode(i) == code && is(list.MarkerData(i).data(), list.MarkerData(i).size()))
            list.DeleteMarker(i);
}

std::vector<uint8_t> WithSignature(const char* sig, const void* data, size_t size)
{
    // The extra byte keeps the signature's terminating zero, which separates it from the payload.
    std::vector<uint8_t> out(sig, sig + std::strlen(sig) + 1);
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + size);
    return out;
}

} // namespace

// Edits params.JPEG_MarkerList in place. IPTC must be handled before EXIF, XMP and annotations:
// its test for an empty list would fail once one of those had added a segment.
void PrepareJPEGMarkers(TIOParams& params)
{
    TRSMarkerList& list = params.JPEG_MarkerList;
    // Photoshop resolution record.
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list.MarkerCode(i) == kAPP13) PatchPhotoshopResolution(list.MarkerData(i), params.DpiX(), params.DpiY());
    // IPTC.
    if (params.IPTC_Info.UserChanged || (params.IPTC_Info.Count() > 0 && list.Count() == 0)) {
        // Reached when the user edited the IPTC data, or when there is some and no segments exist
        // yet; otherwise an existing APP13 segment stays. An empty block removes the segment.
        std::vector<uint8_t> block = params.IPTC_Info.SaveToPhotoshopBlock();
        const int32_t at = list.IndexOf(kAPP13);
        if (block.empty()) {
            if (at >= 0) list.DeleteMarker(at);
        } else if (at >= 0) {
            list.MarkerData(at) = std::move(block);
        } else {
            list.AddMarker(kAPP13, std::move(block));
        }
    }
    // Without a JFIF header (RGB and YCCK files) the resolution travels in EXIF.
    int32_t dpiX = 0, dpiY = 0;
    // With a JFIF header WrittenResolution is not called, and dpiX and dpiY stay 0 and unused.
    const bool exifResolution = !HasJFIFHeader(params.JPEG_ColorSpace) && WrittenResolution(params, dpiX, dpiY);
    if (exifResolution && !params.EXIF_HasEXIFData) {
        TIOParams resolution;
        resolution.StoreEXIFResolution(dpiX, dpiY);
        std::vector<uint8_t> block = RSBuildEXIFBlock(resolution, true);
        PutEXIFSegment(list, std::move(block));
    }
    // EXIF, with the thumbnail when there is one and the segment stays in bounds.
    if (params.EXIF_HasEXIFData) {
        // The resolution the file gives is the picture's, not an older EXIF value.
        const double keptX = params.EXIF_XResolution(), keptY = params.EXIF_YResolution();
        // Saved because the override below is meant only for building the block.
        const int32_t keptUnit = params.EXIF_ResolutionUnit;
        if (exifResolution) {
            params.StoreEXIFResolution(dpiX, dpiY);
            params.EXIF_ResolutionUnit = 2;
        }
        // Stays empty if there is no bitmap, the conversion to 24-bit RGB fails or the encoding is
        // aborted; EXIF is then built without a thumbnail.
        std::vector<uint8_t> thumb;
        if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
            TRSMemoryStream ms;
            TIOParams tp;
            tp.JPEG_Quality = 80;
            TRSProgressRec pr;
            TRSCodecRequest request(pr);
            TRSBitmap copy(*params.EXIF_Bitmap);
            if (copy.PixelFormat() == rs24RGB || copy.ConvertTo(rs24RGB)) {
                JPEGWriteImage(ms, copy, tp, request);
                if (!pr.Aborted()) thumb = ms.Data();
            }
        }
        std::vector<uint8_t> block = RSBuildEXIFBlock(params, true, thumb);
        // A segment's 16-bit length counts its own two bytes, leaving 65535 - 2 = 65533 for data.
        // The thumbnail is given up first to fit.
        if (block.size() > 65533 && !thumb.empty()) block = RSBuildEXIFBlock(params, true, {});
        // Restoring must wait until after the possible second build, which also needs the
        // overridden resolution.
        if (exifResolution) {
            params.StoreEXIFResolution(keptX, keptY);
            params.EXIF_ResolutionUnit = keptUnit;
        }
        // If the block is too big even without a thumbnail, the list keeps whatever EXIF segment
        // it had.
        if (block.size() <= 65533) PutEXIFSegment(list, std::move(block));
    }
    // XMP.
    DeleteSegments(list, kAPP1, IsXMPSegment);
    // Old XMP segments are already gone, so empty XMP data means none is written.
    if (!params.XMP_Info().empty())
        list.AddMarker(kAPP1, WithSignature(RSJpegXMPSignature, params.XMP_Info().data(), params.XMP_Info().size()));
    // Annotations.
    DeleteSegments(list, kAPP1, IsAnnotSegment);
    if (!params.RastrumAnnot.IsEmpty())
        list.AddMarker(kAPP1,
            WithSignature(RSJpegAnnotSignature, params.RastrumAnnot.Data.data(), params.RastrumAnnot.Data.size()));
}
