// What a conversion keeps: the picture's content (alpha, depth, metadata),
// what each target format can hold, the parameters a save is given so that
// the writers keep what the target holds, and the note on what is lost.
#pragma once

#include "tools/rsclipicture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rastrumcli {

// What a file format can hold.
struct TFormatHolds {
    int32_t Type;
    bool Alpha; // transparency of every level
    bool BinaryAlpha; // fully transparent pixels (one transparent colour)
    bool Deep; // samples of more than 8 bits
    bool Colour; // more than black and white
    int32_t MaxColours; // 0: no limit
    bool ICC, EXIF, XMP;
    bool Text; // texts under keys ("Title", "Author")
    bool Comments;
    bool Resolution;
};
// Null for a format the tool knows too little about (no notes then).
const TFormatHolds* FormatHolds(int32_t fileType);

// What a loaded picture holds.
struct TContent {
    bool Alpha = false; // some pixel is not opaque
    bool AlphaLevels = false; // some pixel is neither opaque nor transparent
    bool Deep = false; // 16-bit samples in memory
    bool Colour = false; // not gray
    bool ICC = false, EXIF = false, XMP = false;
    std::vector<std::string> TextKeys; // keyed texts other than comments
    std::vector<std::string> Comments; // as UTF-8
    bool Resolution = false;
    int32_t DpiX = 0, DpiY = 0;
    int32_t Orientation = 1;
    int32_t Frames = 1;
};
TContent ContentOf(TPicture& picture);
// Whether the parameters hold EXIF data: fields the reader counted as such,
// or a JPEG's EXIF segment kept as it was.
bool HasEXIF(const TIOParams& params);

// The choices of the command line that a save follows.
struct TSaveChoices {
    int32_t Quality = -1; // --quality; -1: the source's when known
    int32_t Index = 0; // the frame that was read
    bool AutoOriented = false;
    bool EveryFrame = false; // the other frames are written too
};

// Sets the parameters of the picture for a save as `type` and returns what the
// target cannot hold, one item each (empty when nothing is lost).
std::vector<std::string> PrepareSave(TPicture& picture, int32_t type, const TSaveChoices& choices);

// Readers that give gray and colour-mapped files as rs24RGB (portable
// graymaps, gray and mapped TGA, PCX): the picture goes on as the gray or the
// palette the file holds, so that it is written so where the target holds it.
// False when the memory for that runs out.
bool RestoreFileKind(TRSBitmap& bitmap, const TIOParams& params);

// What this build lost while reading (samples the reader reduced); empty when nothing.
std::vector<std::string> ReadLosses(TPicture& picture);

} // namespace rastrumcli
