// What the TIFF reader's parts share about one page: its tag values as the
// reader interprets them, the pixel converter that puts decoded rows into the
// target, and the strip and tile decoder that feeds it.
#pragma once

#include "core/pixels/rsbitmap.h"

#include <cstdint>
#include <string>
#include <vector>

class TRSStream;
struct TRSCodecRequest;

// Photometric tag values.
enum : int64_t {
    tpWhiteIsZero = 0,
    tpBlackIsZero = 1,
    tpRGB = 2,
    tpPalette = 3,
    tpMask = 4,
    tpSeparated = 5,
    tpYCbCr = 6,
    tpCIELab = 8
};

// The decoded tag values of the page being read.
struct TTIFFPage {
    bool LittleEndian = true;
    uint64_t IFDOffset = 0;
    uint32_t ImageWidth = 0, ImageHeight = 0; // of the page
    uint32_t Width = 0, Height = 0; // of what is read: the page, or one tile
    uint32_t Samples = 1;
    uint32_t Bits = 1;
    uint32_t RowsPerStrip = 0;
    bool Tiled = false;
    uint32_t TileWidth = 0, TileHeight = 0;
    int32_t OnlyTile = -1; // TIFF_GetTile: read only this tile
    int64_t Photometric = tpRGB;
    int64_t Planar = 1;
    int64_t Orientation = 1;
    int64_t Compression = 1;
    int64_t SampleFormat = 1;
    int64_t Predictor = 1;
    int64_t FillOrder = 1;
    int64_t T4Options = 0;
    uint32_t YCbCrSub[2] = {2, 2};
    double YCbCrCoefficients[3] = {0.299, 0.587, 0.114};
    double ReferenceBlackWhite[6] = {0, 255, 128, 255, 128, 255};
    std::vector<uint64_t> ExtraSamples;
    std::vector<uint64_t> Offsets, ByteCounts; // of the strips or tiles
    std::vector<TRGB> ColorMap; // 2^Bits entries, or none
    std::string Software;
    // Old-style JPEG: process (512) and the interchange stream (513, 514).
    int64_t JPEGProc = 0;
    int64_t JPEGIFOffset = 0, JPEGIFLength = 0;

    uint32_t PlaneCount() const { return Planar == 2 ? Samples : 1; }
    bool IsGray() const { return Photometric == tpWhiteIsZero || Photometric == tpBlackIsZero; }
    bool IsFloat() const { return SampleFormat == 3; }
    // YCbCr samples stored in blocks of YCbCrSub[0] x YCbCrSub[1] luma samples.
    bool HasYCbCrBlocks() const { return Photometric == tpYCbCr && Compression != 7; }
};

// Puts decoded rows into the target (and the alpha mask) by the conversion
// rules. Rows come as normalized samples: 1-bit pages packed, samples of 2 to
// 8 bits one byte each (not yet scaled), 12- and 16-bit samples as native
// words, 32-bit floats as native floats, pixels interleaved. YCbCr pages
// arrive already as RGB bytes.
class TTIFFPixels {
public:
    // Chooses the rule and the target format and allocates the target (and a
    // temporary float picture when one is needed). False when no rule covers
    // the page (the target is then untouched) or the target cannot be had.
    bool Setup(const TTIFFPage& page, TRSBitmap& target, TRSBitmap* alpha, bool native);
    // The pixel format chosen for the target.
    TRSPixelFormat Format() const { return FFormat; }
    // Bytes of one normalized sample (0 for packed bits).
    int32_t SampleBytes() const { return FSampleBytes; }
    // Samples per pixel in the rows handed over.
    int32_t RowSamples() const { return FRowSamples; }
    // Writes count pixels of target row y from column x; scratch is the
    // caller's (rows of different y may be written from different threads).
    void PutRow(int32_t y, int32_t x, int32_t count, const uint8_t* samples, std::vector<uint8_t>& scratch);
    // Whether rows may be written from several threads at once (the pictures
    // are in memory, not in a file).
    bool RowsShareable() const;
    // Finishes the picture: stretches float gray (normalizeFloat) and turns a
    // temporary float picture into the target.
    bool Finish(bool normalizeFloat);

private:
    enum TRule : uint8_t {
        ruBilevel,
        ruPalette1,
        ruPalette,
        ruRGB8,
        ruRGB16,
        ruRGBFloat,
        ruRGB555,
        ruGray8,
        ruGray16,
        ruGray12,
        ruGrayFloat,
        ruCMYK8,
        ruCMYK16,
        ruLab8
    };
    bool ChooseRule(const TTIFFPage& page, bool native);
    void PutAlpha(int32_t y, int32_t x, int32_t count, const uint8_t* samples, int32_t index, int32_t shift);
    void PutGray8(uint8_t* row, int32_t x, int32_t count, const uint8_t* s);
    void PutRGB8(uint8_t* row, int32_t count, const uint8_t* s);
    void PutRGBWide(uint8_t* row, int32_t count, const uint8_t* s);
    void PutCMYK(uint8_t* row, int32_t count, const uint8_t* s, std::vector<uint8_t>& scratch);

    TRule FRule = ruRGB8;
    TRSPixelFormat FFormat = rs24RGB;
    TRSBitmap* FTarget = nullptr;
    TRSBitmap* FAlpha = nullptr;
    TRSBitmap FFloat; // float gray read for an rs24RGB target
    TRSBitmap* FOut = nullptr; // where rows go: the target or FFloat
    int32_t FSamples = 1; // samples per pixel in the rows
    int32_t FRowSamples = 1;
    int32_t FSampleBytes = 1;
    int32_t FAlphaIndex = -1; // the sample that is alpha, or -1
    bool FInvert = false; // white-is-zero
    int32_t FShift16 = 8; // 16-bit gray to 8 bits
    uint16_t FXor = 0; // signed samples: 0x80 or 0x8000 added
    bool FClamp = false; // floats after prediction are clamped to 0..1
    uint8_t FScale[256] = {}; // samples of fewer than 8 bits to bytes
    std::vector<TRGB> FMap; // palette colours
};

// Decodes the strips or tiles of a page from the stream (offsets from its
// position 0) and hands the rows to the converter, on several threads for
// large compressed pages (MaxThreads, MinPixelsForThreads). False when the page
// cannot be decoded or the data ends early (rows done stay); sets error.
bool TIFFDecodePage(
    TRSStream& stream, const TTIFFPage& page, TTIFFPixels& pixels, TRSCodecRequest& request, std::string& error);

// Old-style JPEG whose interchange stream holds the whole picture: decoded
// through the JPEG codec and copied into the target. -1: not such a page;
// 0: it did not decode; 1: done. Otherwise the strips are decoded instead.
int32_t TIFFReadInterchangeJPEG(
    TRSStream& stream, const TTIFFPage& page, TRSBitmap& target, bool native, TRSCodecRequest& request);
