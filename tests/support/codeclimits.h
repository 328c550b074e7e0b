// Helpers of the codec tests that check limits: a stream that takes only so
// many bytes, and the pixel limit of the settings changed for one scope.
#pragma once

#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"

#include <algorithm>
#include <cstdint>

// A memory stream that takes the first limit bytes written and no more, as a
// full disk would.
class TShortStream : public TRSMemoryStream {
public:
    explicit TShortStream(int64_t limit) : FLimit(limit) { }
    int64_t Write(const void* buffer, int64_t count) override
    {
        return TRSMemoryStream::Write(buffer, std::max<int64_t>(0, std::min(count, FLimit - Position())));
    }

private:
    int64_t FLimit;
};

// MaxDecodePixels of the global settings set for the lifetime of the object.
class TMaxDecodePixelsScope {
public:
    explicit TMaxDecodePixelsScope(int64_t pixels) : FSaved(RSGlobalSettings().MaxDecodePixels())
    {
        RSGlobalSettings().SetMaxDecodePixels(pixels);
    }
    ~TMaxDecodePixelsScope() { RSGlobalSettings().SetMaxDecodePixels(FSaved); }
    TMaxDecodePixelsScope(const TMaxDecodePixelsScope&) = delete;
    TMaxDecodePixelsScope& operator=(const TMaxDecodePixelsScope&) = delete;

private:
    int64_t FSaved;
};
