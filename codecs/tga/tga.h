// Truevision TGA files. Detection only so far: the reader and writer join
// this folder.
#pragma once

class TRSStream;

// A known image type and depth, a colour-map flag below 2 and non-zero sides.
bool RSIsTGAStream(TRSStream& stream);
