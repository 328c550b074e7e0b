// What the PSD tests share: reading and writing through the codec, and
// psd-tools' reading of a file as the oracle.
#pragma once

#include "codecs/rsfilelayers.h"
#include "core/pixels/rsbitmap.h"
#include "meta/rsioparams.h"

#include <cstdint>
#include <string>
#include <vector>

struct TPSDRead {
    TRSBitmap Bitmap;
    TIOParams Params;
    TRSFileLayers Layers;
    bool Aborted = false;
};

struct TPSDReadOptions {
    bool Layers = false; // PSD_LoadLayers with a layer list
    bool Native = false;
    bool ParamsOnly = false;
    std::string Text; // PSD_Text
    bool Thumbnail = false; // GetThumbnail
};

// Reads bytes through the codec as the dispatch runs it.
void ReadPSD(const std::vector<uint8_t>& bytes, TPSDRead& r, const TPSDReadOptions& o = {});
void ReadPSDFile(const std::string& path, TPSDRead& r, const TPSDReadOptions& o = {});
// Writes a picture (and layers) through the codec; aborted tells a refusal.
std::vector<uint8_t> WritePSD(TRSBitmap& merged, TIOParams& params, TRSFileLayers* layers, bool* aborted = nullptr);

// psd-tools' reading of a file: the document, every layer with its pixels
// (numpy(): floats 0..1, colour channels then alpha) and the merged picture.
struct TToolsLayer {
    std::string Name;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Opacity = 0;
    std::string Blend;
    bool Visible = true;
    bool HasMask = false;
    bool Clipping = false; // clipped to the layer below
    int32_t MaskLeft = 0, MaskTop = 0, MaskRight = 0, MaskBottom = 0;
    int32_t MaskDefault = 0; // the mask's value outside its rectangle
    int32_t Channels = 0; // of Pixels; 0 when psd-tools gave none
    std::vector<float> Pixels; // rows of Right - Left pixels
    std::vector<float> MaskPixels; // of 8-bit documents
};
struct TTools {
    bool Ok = false;
    std::string Error;
    int32_t Width = 0, Height = 0, Depth = 0, Mode = 0, Channels = 0;
    bool LayersOk = true; // psd-tools could read every layer's pixels
    std::vector<TToolsLayer> Layers;
    int32_t MergedChannels = 0;
    std::vector<float> Merged;
    // composite(force=True) over white, RGB; filled when asked for.
    std::vector<float> Composite;
};
TTools PsdTools(const std::string& path, bool composite = false);

// The first sample of a natively read bitmap (and its alpha plane as the
// channel after the colour channels) that differs from psd-tools' floats by
// more than tolerance units of the bitmap's sample size; "" when all agree.
std::string CompareNative(TRSBitmap& b, const std::vector<float>& px, int32_t channels, int32_t tolerance = 0);
// The same for an rs24RGB bitmap against RGB floats (alpha ignored).
std::string CompareRGB(TRSBitmap& b, const std::vector<float>& px, int32_t channels, int32_t tolerance);
