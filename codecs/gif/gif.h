// GIF files. Detection only so far: the reader and writer join this folder.
#pragma once

class TRSStream;

// "GIF" in the first three bytes.
bool GIFRecognise(TRSStream& stream);
