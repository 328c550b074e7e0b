// Content detection: which format a stream or file holds.
#pragma once

#include "meta/rsfileformats.h"

#include <cstdint>
#include <string>

class TRSStream;

enum TRSFindFormatMode : int32_t {
    ffContentOnly = 0,
    ffVerifyExtension = 1,
    ffFallbackToExtension = 2,
};

// Content detection; the stream position is the same on return.
int32_t FindStreamFormat(TRSStream& stream);
int32_t FindFileFormat(const std::string& fileName, TRSFindFormatMode mode);
// Recognisers shared with the codecs. Each leaves the stream position as found.
bool RSIsPNGStream(TRSStream& stream);
bool RSIsTGAStream(TRSStream& stream);
bool RSIsPXMStream(TRSStream& stream);
bool RSIsPSDStream(TRSStream& stream);
bool RSIsDCXStream(TRSStream& stream);
bool RSIsTIFFStream(TRSStream& stream);
// Directory entry counts of an icon / cursor file; -1 when not one.
int32_t RSIconCount(TRSStream& stream);
int32_t RSCursorCount(TRSStream& stream);
// Pages of a DCX file: table entries before the first 0 (at most 1024); -1 when not one.
int32_t RSDCXPageCount(TRSStream& stream);
