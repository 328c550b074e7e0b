// The TIFF codec's use of libtiff: its strip and tile coders (CCITT, LZW,
// deflate, PackBits, JPEG, old-style JPEG, the predictors) run on handles
// opened over our own streams. What tags mean, how pixels convert and which
// tags a file gets stay with the reader and writer above.
//
// libtiff reports through per-handle error and warning handlers: nothing is
// printed and nothing ends the process; an error makes the call that caused it
// answer false and its text is kept for the caller.
#pragma once

#include "core/stream/rsstream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct tiff;

// A part of another stream seen as a stream of its own: position 0 is `start`
// of the source and the size is `size` bytes (clipped to the source). Reading
// only; TIFF offsets are counted from its start.
class TRSTIFFWindowStream : public TRSStream {
public:
    TRSTIFFWindowStream(TRSStream& source, int64_t start, int64_t size);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TRSSeekOrigin origin) override;
    int64_t Size() override { return FSize; }

private:
    TRSStream& FSource;
    int64_t FStart;
    int64_t FSize;
    int64_t FPos = 0;
};

// The per-handle state libtiff's callbacks reach: the stream and the first error.
struct TRSTIFFHandleState;

// Reading: a handle holding one directory of a file, decoding its strips and tiles.
class TRSTIFFDecoder {
public:
    ~TRSTIFFDecoder();
    TRSTIFFDecoder(const TRSTIFFDecoder&) = delete;
    TRSTIFFDecoder& operator=(const TRSTIFFDecoder&) = delete;

    // Opens a handle on the stream (offsets from its position 0) and reads the
    // directory at ifdOffset; null, with the reason in error, when libtiff
    // cannot read that directory.
    static std::unique_ptr<TRSTIFFDecoder> Open(TRSStream& stream, uint64_t ifdOffset, std::string& error);

    // YCbCr pages compressed with JPEG are decoded to RGB by the JPEG library.
    bool SetJPEGToRGB();
    // What the decoder will deliver, as libtiff sees the directory.
    uint32_t Width() const;
    uint32_t Height() const;
    uint16_t SamplesPerPixel() const;
    uint16_t BitsPerSample() const;
    uint16_t Compression() const;
    bool IsTiled() const;
    uint32_t StripCount() const;
    // Rows per strip, at most the height.
    uint32_t RowsPerStrip() const;
    // Decoded bytes of `rows` rows of a strip (all samples, or one plane of a
    // planar page), and of a tile; -1 when libtiff cannot tell.
    int64_t StripSize(uint32_t rows) const;
    int64_t TileSize() const;

    // Decodes strip or tile `index` from its raw bytes (changed in place: fill
    // order 2 reverses their bits) into out. False on a coding error (also one
    // a coder reports and passes over); what was
    // decoded before it stays in out.
    bool Decode(uint32_t index, std::vector<uint8_t>& raw, uint8_t* out, int64_t outSize);
    // Reads strip or tile `index` itself and decodes it (old-style JPEG, whose
    // tables lie elsewhere in the file).
    bool ReadAndDecode(uint32_t index, uint8_t* out, int64_t outSize);
    const std::string& Error() const;

private:
    TRSTIFFDecoder() = default;
    std::unique_ptr<TRSTIFFHandleState> FState;
    tiff* FTif = nullptr;
};

// What the encoder is asked to produce.
struct TRSTIFFEncoderLayout {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t BitsPerSample = 8;
    uint16_t SamplesPerPixel = 1;
    uint16_t SampleFormat = 1;
    uint16_t Photometric = 1;
    uint16_t Compression = 1; // tag value
    uint16_t Predictor = 1;
    uint32_t RowsPerStrip = 0; // 0: one strip
    uint16_t FillOrder = 1;
    uint32_t T4Options = 0;
    int32_t JPEGQuality = 75;
    bool JPEGFromRGB = false; // rows are RGB, the JPEG library makes YCbCr
    int32_t ZipLevel = 6;
    std::vector<uint16_t> ExtraSamples;
};

// Writing: a handle in write mode whose encoded strips go straight to our
// stream as they are made, one after the other; the header and directory
// libtiff would write are dropped (the writer writes its own).
class TRSTIFFEncoder {
public:
    ~TRSTIFFEncoder();
    TRSTIFFEncoder(const TRSTIFFEncoder&) = delete;
    TRSTIFFEncoder& operator=(const TRSTIFFEncoder&) = delete;

    // Null, with the reason in error, when libtiff refuses the layout.
    static std::unique_ptr<TRSTIFFEncoder> Open(TRSStream& out, const TRSTIFFEncoderLayout& layout, std::string& error);
    // Encodes the next row (rows come in order, top first).
    bool WriteRow(const uint8_t* row);
    // Ends the last strip; offsets (stream positions) and byte counts per strip.
    bool Finish(std::vector<int64_t>& offsets, std::vector<int64_t>& byteCounts);
    const std::string& Error() const;

private:
    TRSTIFFEncoder() = default;
    std::unique_ptr<TRSTIFFHandleState> FState;
    tiff* FTif = nullptr;
    uint32_t FRow = 0;
    uint32_t FRowsPerStrip = 0;
    std::vector<uint8_t> FRowBuffer;
};
