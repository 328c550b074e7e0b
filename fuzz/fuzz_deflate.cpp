// Arbitrary bytes as a zlib stream fed to the streaming inflater in parts of
// the sizes the first byte picks: it must end, fail or ask for more, never
// write past its output. Then the bytes themselves are deflated in pieces on
// two threads and on one, and must inflate back to themselves.
#include "codecs/rsdeflate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> InflateAll(const uint8_t* data, size_t size, size_t part, size_t outStep)
{
    TRSInflater inf;
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(outStep);
    size_t fed = 0;
    while (!inf.Finished() && !inf.Failed() && out.size() < (size_t(1) << 22)) {
        const size_t got = inf.Inflate(buf.data(), buf.size());
        out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(got));
        if (got < buf.size() && inf.InputLeft() == 0) {
            if (fed == size) break;
            const size_t n = part < size - fed ? part : size - fed;
            inf.SetInput(data + fed, n);
            fed += n;
        } else if (got == 0) {
            break;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t part = size_t(data[0] % 64) + 1, outStep = size_t(data[0] / 64) * 300 + 1;
    InflateAll(data + 1, size - 1, part, outStep);

    for (int32_t threads : {1, 2}) {
        TRSDeflateJob job;
        job.Threads = threads;
        job.Level = data[0] % 10;
        job.Filtered = data[0] & 1;
        const size_t pieceSize = part * 37;
        job.Pieces = int64_t((size + pieceSize - 1) / pieceSize);
        job.NewProducer = [&]() -> TRSDeflatePieceFn {
            return [&](int64_t k, std::vector<uint8_t>& bytes) {
                const size_t from = size_t(k) * pieceSize, to = from + pieceSize < size ? from + pieceSize : size;
                bytes.assign(data + from, data + to);
            };
        };
        std::vector<uint8_t> z;
        job.Write = [&](const uint8_t* d, size_t n) {
            z.insert(z.end(), d, d + n);
            return true;
        };
        if (!RSDeflateZlib(job)) std::abort();
        const std::vector<uint8_t> back = InflateAll(z.data(), z.size(), part, outStep);
        if (back.size() != size || std::memcmp(back.data(), data, size) != 0) std::abort();
    }
    return 0;
}
