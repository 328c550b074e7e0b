// The I/O parameters stream on arbitrary bytes, plain or through zlib (the
// first byte chooses), with and without the magic check: a refused stream
// leaves the record as it was; what an accepted one writes reads back, and
// from the second round on writes the same bytes (the first round may add
// what reading a newer item derives, such as the transfer syntax that the
// DICOM compression writes into the tag list).
#include "meta/rsioparams.h"
#include "core/stream/rsstream.h"
#include "core/stream/rszstream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool zlib = data[0] & 1, check = data[0] & 2;
    TIOParams p;
    p.JPEG_Quality = 12;
    const TIOParams before = p;
    TRSReadOnlyMemoryStream in(data + 1, size - 1);
    try {
        if (zlib) {
            TRSZDecompressionStream z(in, RSZWindowZlib, int64_t(64) << 20);
            p.LoadFromStream(z, check);
        } else {
            p.LoadFromStream(in, check);
        }
    } catch (const ERSException&) {
        if (!(p == before)) std::abort();
        return 0;
    }
    auto round = [](TIOParams& from) {
        TRSMemoryStream out;
        from.SaveToStream(out);
        TIOParams to;
        out.SetPosition(0);
        to.LoadFromStream(out, true);
        return std::make_pair(out.TakeData(), to);
    };
    auto [first, q] = round(p);
    auto [second, r] = round(q);
    auto [third, s] = round(r);
    if (third != second) std::abort();
    (void)first;
    (void)s;
    return 0;
}
