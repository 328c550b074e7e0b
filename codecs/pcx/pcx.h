// PCX files and DCX multi-page files of PCX pages. Detection and the page
// count only so far: the readers and writers join this folder.
#pragma once

#include <cstdint>

class TRSStream;

// A PCX header: manufacturer byte 0x0A and a version of at most 5.
bool PCXRecognise(TRSStream& stream);

// The DCX magic and a page table whose offsets lie within the stream.
bool RSIsDCXStream(TRSStream& stream);
// Pages of a DCX file: table entries before the first 0 (at most 1024); -1 when not one.
int32_t RSDCXPageCount(TRSStream& stream);
