// What the rastrum command line does for GIF animations: the frame delays and
// loop count `info` shows, and `convert` of an animation to GIF with every
// frame.
#pragma once

#include "tools/rscliargs.h"
#include "tools/rscliprogress.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TRSStream;
class TRSMemoryStream;

namespace rastrumcli {

// The delays (hundredths of a second) and loop count (-1: none, 0: for ever)
// of the GIF in the stream; false when it holds none.
bool GIFTimes(TRSStream& stream, std::vector<int32_t>& delays, int32_t& loop);
// ", delays 100, 200 ms, looping 3 times" and its JSON form
// (", \"delays_ms\": [100, 200], \"loop\": 3").
std::string GIFTimesText(const std::vector<int32_t>& delays, int32_t loop);
std::string GIFTimesJson(const std::vector<int32_t>& delays, int32_t loop);

// Whether the input is a GIF of more than one frame. Standard input is read
// into data to tell; when it holds no animation, its bytes are handed back
// for the ordinary read (data stays empty).
bool IsAnimatedGIF(const TFileSpec& input, std::unique_ptr<TRSMemoryStream>& data);
// Writes every frame of the GIF animation in input (read from data when
// given) to output as GIF: the frames as the file stores them (palettes,
// places, delays, disposals, transparency) and its loop count and comments.
// Raises TFileError.
void ConvertAnimatedGIF(const TFileSpec& input, TRSStream* data, const TFileSpec& output, TProgressBar& bar);

} // namespace rastrumcli
