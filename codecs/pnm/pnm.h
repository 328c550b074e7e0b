// Portable pixmaps (PBM, PGM, PPM: P1..P6). Detection only so far: the
// reader and writer join this folder.
#pragma once

class TRSStream;

// "P1".."P6" followed by a positive width and height (comments skipped).
bool RSIsPXMStream(TRSStream& stream);
