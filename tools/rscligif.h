// What the rastrum command line does for GIF animations: the frame delays and
// loop count `info` shows, and `convert` of an animation to GIF with every
// frame.
#pragma once

#include "tools/rscliargs.h"
#include "tools/rscliprogress.h"

#include <cstdint>
#include <string>
#include <vector>

class TRSStream;

namespace rastrumcli {

// The delays (hundredths of a second) and loop count (-1: none, 0: for ever)
// of the GIF in the stream; false when it holds none.
bool GIFTimes(TRSStream& stream, std::vector<int32_t>& delays, int32_t& loop);
// ", delays 100, 200 ms, looping 3 times" and its JSON form
// (", \"delays_ms\": [100, 200], \"loop\": 3").
std::string GIFTimesText(const std::vector<int32_t>& delays, int32_t loop);
std::string GIFTimesJson(const std::vector<int32_t>& delays, int32_t loop);

// Whether the file is a GIF of more than one frame.
bool IsAnimatedGIF(const TFileSpec& input);
// Writes every frame of the GIF animation in input to output as GIF: the
// frames as the file stores them (palettes, places, delays, disposals,
// transparency) and its loop count and comments. Raises TFileError.
void ConvertAnimatedGIF(const TFileSpec& input, const TFileSpec& output, TProgressBar& bar);

} // namespace rastrumcli
