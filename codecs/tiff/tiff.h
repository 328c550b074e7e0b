// TIFF files, and the recognisers of the formats built on TIFF directories
// (HD Photo, TIFF-based camera raw). Detection and the page count only so
// far: the reader and writer join this folder.
#pragma once

#include <cstdint>

class TRSStream;

// A classic or big TIFF header whose first directory holds the width and
// height tags (more than 20 bytes).
bool RSIsTIFFStream(TRSStream& stream);
// A little-endian TIFF-style header whose first directory holds the HD Photo tags.
bool RSIsHDPhotoStream(TRSStream& stream);
// A TIFF whose first directory marks it as camera raw (DNG version, a CFA or
// linear-raw photometric, or a small preview beside raw data).
bool RSIsTIFFRawStream(TRSStream& stream);
// The header of a camera raw file of one of the makes that use their own
// signature (Olympus, Panasonic, Fujifilm, Minolta, Canon).
bool RSIsRawHeaderStream(TRSStream& stream);
