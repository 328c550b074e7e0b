// What the resampling sources share: rounding, progress, the split of work
// over executors, the sample formats and the scratch rows of the two-pass
// resampler. Private to core/render.
#pragma once

#include "core/render/rsresample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

static_assert(std::endian::native == std::endian::little, "16-bit samples are read in place");

namespace RSResampling {

// Rounds half to even as nearbyint does in the default mode, without the
// library call: adding and removing 1.5 * 2^52 leaves no fraction bits (IEEE
// arithmetic, the build never uses fast-math).
inline double RoundHalfEven(double v)
{
    if (std::fabs(v) < 1.0e15) {
        constexpr double kMagic = 6755399441055744.0;
        return (v + kMagic) - kMagic;
    }
    return std::nearbyint(v);
}

// Progress in percent, reported only when it changes.
class Progress {
public:
    Progress(const TRSProgressFn& fn, int64_t total) : FFn(fn), FTotal(total) { }
    void Report(int64_t done)
    {
        if (!FFn) return;
        const int32_t p = int32_t(double(done) * 100.0 / (double(FTotal) + 0.5));
        if (p != FLast) {
            FLast = p;
            FFn(p);
        }
    }

private:
    const TRSProgressFn& FFn;
    int64_t FTotal;
    int32_t FLast = -1;
};

// Splits count items over n executors: each gets count div n, the last the
// rest (the horizontal pass of the kernel filters), or, even, executor e gets
// items [e count / n, (e + 1) count / n): shares differ by at most one item, so
// no executor keeps the others waiting (the passes the split is free for).
void RunSplit(int32_t count, int32_t n, const std::function<void(int32_t, int32_t, int32_t)>& body, bool even = false);

// ---------------------------------------------------------------------------
// sample formats

enum SampleKind {
    kU8,
    kU16,
    kF32
};
struct FormatInfo {
    SampleKind kind;
    int channels;
    bool lab; // a and b are signed bytes: handled as b ^ 0x80
};

inline bool GetFormatInfo(TRSPixelFormat f, FormatInfo& info)
{
    switch (f) {
    case rs8g:
        info = {kU8, 1, false};
        return true;
    case rs24RGB:
        info = {kU8, 3, false};
        return true;
    case rs32RGB:
        info = {kU8, 4, false};
        return true;
    case rsCMYK:
        info = {kU8, 4, false};
        return true;
    case rsCIELab:
        info = {kU8, 3, true};
        return true;
    case rs16g:
        info = {kU16, 1, false};
        return true;
    case rsRGB48:
        info = {kU16, 3, false};
        return true;
    case rs32f:
        info = {kF32, 1, false};
        return true;
    default:
        return false;
    }
}

template <class T>
struct Sample;
template <>
struct Sample<uint8_t> {
    static constexpr bool kInt = true;
    static constexpr int32_t kMax = 255;
};
template <>
struct Sample<uint16_t> {
    static constexpr bool kInt = true;
    static constexpr int32_t kMax = 65535;
};
template <>
struct Sample<float> {
    static constexpr bool kInt = false;
    static constexpr int32_t kMax = 1;
};

template <class T, bool LAB>
inline T LabIn(T v, int c)
{
    if constexpr (LAB)
        return (c != 0) ? T(v ^ 0x80) : v;
    else
        return v;
}

template <class T, class A>
inline T Store(A sum, A bias, A divisor)
{
    if constexpr (Sample<T>::kInt) {
        const A q = std::trunc((sum + bias) / divisor);
        if (!(q > A(0))) return T(0);
        if (q >= A(Sample<T>::kMax)) return T(Sample<T>::kMax);
        return T(q);
    } else {
        (void)bias;
        return T(sum / divisor);
    }
}

// Aligned scratch rows (the work bitmap of the two-pass resampler).
class WorkRows {
public:
    ~WorkRows()
    {
        // A block of up to 32 MB stays with the thread for the next call (repaints
        // resample the same sizes again and again); larger ones are freed.
        if (FData && FSize <= (size_t(32) << 20) && FSize > Cache().size) {
            Cache().data = std::move(FData);
            Cache().size = FSize;
        }
    }
    void Allocate(int32_t rows, int64_t rowBytes)
    {
        FRowBytes = (rowBytes + 63 + 64) / 64 * 64; // 64 spare bytes for vector reads
        FSize = size_t(FRowBytes * std::max(rows, 1) + 64);
        if (Cache().data && Cache().size >= FSize) {
            FData = std::move(Cache().data);
            FSize = Cache().size;
            Cache().size = 0;
        } else {
            FData.reset(new uint8_t[FSize]);
        }
        FBase = FData.get() + (64 - (reinterpret_cast<uintptr_t>(FData.get()) & 63)) % 64;
    }
    uint8_t* Row(int32_t r) const { return FBase + int64_t(r) * FRowBytes; }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t size = 0;
    };
    static Block& Cache()
    {
        thread_local Block block;
        return block;
    }
    std::unique_ptr<uint8_t[]> FData;
    size_t FSize = 0;
    uint8_t* FBase = nullptr;
    int64_t FRowBytes = 0;
};

} // namespace RSResampling
