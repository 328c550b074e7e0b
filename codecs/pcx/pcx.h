// PCX files and DCX multi-page files of PCX pages: the PCX reader
// (pcxread.cpp) and writer (pcxwrite.cpp), the DCX reader (dcxread.cpp) and
// writer (dcxwrite.cpp), the recognisers and registrations (pcx.cpp, dcx.cpp).
#pragma once

#include <cstdint>
#include <vector>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSCodecRequest;

// Reads a PCX picture from the stream position: 1 bit, 4 bits and 8 bits in
// one plane, 8 bits in three planes (red, green, blue) and 1 bit in four
// planes (16 colours). DataSize: bytes of the picture from the position (its
// 256-colour palette ends them); 0 up to the end of the stream. The target is
// rs1g for 1-bit pictures, rs24RGB otherwise. Other depths, a picture above
// Limits.MaxDecodePixels, a bad header or data that ends early abort. The
// stream is left at the end of the picture.
void PCXRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Writes source (left unchanged) as PCX. The depth D is 1 when BitsPerSample
// is 1, else BitsPerSample x SamplesPerPixel (at most 3 samples): 1 (two
// colours kept in the header palette, or black and white), 4 (16 quantised
// colours in the header palette), 8 (256 quantised colours after the data),
// 24 (three planes). Other depths and sides above 65536 abort before anything
// is written. PCX_Version is written as is; PCX_Compression chooses run-length
// lines.
void PCXWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// Run-length encodes count bytes, every stride-th from in, onto out: runs of up
// to 63 equal bytes, and single bytes of 192 or more, as (192 + length, byte);
// other bytes alone. An odd count is followed by a 0 byte (lines are even).
void PCXEncodeLine(std::vector<uint8_t>& out, const uint8_t* in, int32_t count, int32_t stride = 1);

// A PCX header: manufacturer byte 0x0A and a version of at most 5.
bool PCXRecognise(TRSStream& stream);

// Reads page DCX_ImageIndex (clamped to the pages; ImageIndex follows) of a
// DCX file at the stream position; ImageCount is the page count. A missing
// magic, no pages or a bad page offset abort.
void DCXRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// Inserts source as a PCX page into the DCX the stream holds (an empty stream
// holds none) at DCX_ImageIndex: an index below 0 inserts first, one beyond
// the pages appends. The stream is rewritten from its start and left at its
// end. A stream that holds something else, or a DCX that would have more than
// 1023 pages, aborts and is left as it was.
void DCXWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// The DCX magic and a page table whose offsets lie within the stream.
bool RSIsDCXStream(TRSStream& stream);
// Pages of a DCX file: table entries before the first 0 (at most 1024); -1 when not one.
int32_t RSDCXPageCount(TRSStream& stream);

// One page of a DCX file: its offset from the start of the DCX data and its
// size, the distance to the next larger offset or to the end of the stream.
struct TRSDCXPage {
    int64_t Offset = 0;
    int64_t Size = 0;
};
// The pages of the DCX at the stream position (left as found). False when
// the magic is missing or an offset lies inside the table or at or beyond the
// end of the stream.
bool RSReadDCXPages(TRSStream& stream, std::vector<TRSDCXPage>& pages);
