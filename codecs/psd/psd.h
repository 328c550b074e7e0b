// Photoshop PSD / PSB files. Detection only so far: the reader and writer
// join this folder.
#pragma once

class TRSStream;

// "8BPS", version 1 or 2, 1..24 channels, a depth of 1..16 or 32, mode 0..9.
bool RSIsPSDStream(TRSStream& stream);
