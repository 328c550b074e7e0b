// Content detection: which format a stream or file holds.
#pragma once

#include "meta/rsfileformats.h"

// The codecs' recognisers and counters that users of detection call too.
#include "codecs/ico/ico.h"
#include "codecs/pcx/pcx.h"
#include "codecs/tiff/tiff.h"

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

// The magic of the 12-byte stream header the dispatch writes before a TIFF,
// JPEG or PCX picture when StreamHeaders is on ("TIFF", "JFIF", "PCX2"); null
// for the other formats.
const char* RSStreamHeaderMagic(int32_t fileType);
