// LZW code streams from arbitrary bytes in every setting: no code may read or
// write outside the table or the output, however the stream is cut up; what
// decodes, encodes and decodes back to the same bytes.
#include "codecs/rslzw.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t setting = data[0];
    const TRSLZWOptions o{.RootBits = 2 + setting % 7,
        .BitOrder = (setting & 0x08) ? TRSLZWBitOrder::MSBFirst : TRSLZWBitOrder::LSBFirst,
        .EarlyChange = (setting >> 4) & 1,
        .Strict = (setting & 0x20) != 0};
    const size_t outSize = (size_t(data[1]) + 1) * 97;
    const uint8_t* codes = data + 2;
    const size_t n = size - 2;
    std::vector<uint8_t> whole(outSize), pieces(outSize);
    size_t written = 0;
    const TRSLZWStatus status = RSLZWDecode(o, codes, n, whole.data(), whole.size(), &written);
    // The same codes in pieces of a size the data picks give the same bytes.
    auto d = std::make_unique<TRSLZWDecoder>(o);
    d->Start(pieces.data(), pieces.size());
    const size_t step = 1 + setting % 13;
    TRSLZWStatus s = TRSLZWStatus::NeedInput;
    for (size_t at = 0; at < n && s == TRSLZWStatus::NeedInput; at += step)
        s = d->Decode(codes + at, std::min(step, n - at));
    if (s != status || d->Written() != written || pieces != whole) std::abort();
    // What decoded round-trips through the encoder.
    std::vector<uint8_t> again;
    TRSLZWEncoder e(o);
    e.Encode(whole.data(), written, again);
    e.Finish(again);
    std::vector<uint8_t> back(written);
    size_t backWritten = 0;
    const TRSLZWStatus b = RSLZWDecode(o, again.data(), again.size(), back.data(), back.size(), &backWritten);
    if (written > 0 &&
        (b != TRSLZWStatus::OutputFull || backWritten != written ||
            back != std::vector<uint8_t>(whole.begin(), whole.begin() + int64_t(written))))
        std::abort();
    return 0;
}
