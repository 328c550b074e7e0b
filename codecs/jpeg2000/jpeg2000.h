// JPEG 2000 files (JP2 boxes and bare J2K code streams). Detection only so
// far: the reader and writer (on OpenJPEG) join this folder.
#pragma once

class TRSStream;

// The JP2 signature box.
bool RSIsJP2Stream(TRSStream& stream);
// A code stream starting with SOC and SIZ markers.
bool RSIsJ2KStream(TRSStream& stream);
