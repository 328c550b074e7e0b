// Wireless bitmaps (type 0 WBMP). The files carry no signature, so detection
// does not know them: they are found by their extension.
#pragma once

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// Reads a type 0 WBMP from the stream position into an rs1g target (bit 1
// white). Sides of 0 or above 10,000,000, or more than the data holds, fail.
void WBMPRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (left unchanged) as a type 0 WBMP in 1 bit. A picture with a
// side above 255 is scaled down first so that its larger side is 255.
void WBMPWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);
