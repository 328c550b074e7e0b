// TIFF directories and EXIF blocks from arbitrary bytes: every lookup must
// stay inside the data, whatever the counts, offsets and links say.
#include "meta/rstiffifd.h"
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRSReadOnlyMemoryStream ms(data, size);
    const int32_t pages = TIFFPageCount(ms);
    TRSTIFFIFDReader r;
    if (r.ReadHeader(ms, true)) {
        // At most eight pages are walked, so an input that claims thousands of directories still
        // costs a bounded run.
        for (int32_t p = 0; p < pages && p < 8; ++p) {
            if (!r.LoadPage(p)) break;
            std::vector<uint8_t> bytes;
            for (const TRSTIFFIFDEntry& e : r.Entries()) {
                r.GetBytes(e.Tag, bytes);
                r.GetInteger(e.Tag, 0);
                // Index 0 was asked above; this asks for the last value. An entry with Count 5
                // gives index 4, and Count 0 gives index 0 instead of Count - 1.
                r.GetInteger(e.Tag, e.Count ? e.Count - 1 : 0);
                r.GetReal(e.Tag, 1);
                r.GetASCII(e.Tag);
                r.GetUCS2(e.Tag);
                // Whole lists are built only below 4096 values; the single lookups above run for
                // whatever count the entry claims.
                if (e.Count < 4096) {
                    r.GetIntegers(e.Tag);
                    r.GetReals(e.Tag);
                }
            }
            TRSTIFFIFDReader sub;
            r.LoadSubIFD(RSTIFFTag_SubIFDs, sub, 0);
            TIOParams params;
            RSReadEXIFDirectories(r, params, p == 0);
        }
    }
    TIOParams params;
    RSReadEXIFBlock(data, size, params);
    RSEXIFThumbnailData(data, size);
    return 0;
}
