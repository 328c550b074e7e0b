// Resampling of TRSBitmap: the target-size rule, the resample dispatcher,
// nearest-neighbour stretching, the kernel and dedicated filters and the 1-bit
// paths on whole bitmaps (with their alpha planes), scaling by a factor.
#pragma once

#include "core/pixels/rsbitmap.h"
#include "core/render/rsresample.h"

// The engine's options from the global settings (MaxThreads, MinPixelsForThreads,
// DefaultResampleFilter, the processor cores) and the bitmap's OnProgress.
TRSResampleOptions RSResampleOptionsFor(TRSBitmap* progressOf);

// A view on a bitmap's rows: direct when the rows are evenly spaced in memory,
// otherwise fetched one at a time through ScanLine.
TRSPixels RSPixelsOf(TRSBitmap& bitmap);

// Target size of Resample: W = -1 keeps the aspect ratio from H, 0 keeps the
// width, another negative value means |W|, at least 1; then H likewise with the
// W just computed; with fit (only when both requested sizes are positive) the
// w x h rectangle is fitted inside W x H keeping its aspect ratio.
void RSResampleTargetSize(int32_t w, int32_t h, int32_t& W, int32_t& H, bool fit);

// Nearest neighbour; destination already of the target size and the source's
// format (an rs8p palette is copied).
void _RSBmpStretchEx(TRSBitmap& source, TRSBitmap& destination, const TRSProgressFn& progress = {});

// Kernel and dedicated filters; destination of the target size (its format is
// set here: the source's where the filter keeps it, rs24RGB for rs8p sources and
// rs1g for projections). clip limits the columns and rows the fast-linear filter
// computes (null: all). withAlpha: the source's alpha plane is resampled too.
bool _ResampleEx(TRSBitmap& source, TRSBitmap& destination, TResampleFilter filter, const TRSRect* clip = nullptr,
    const TRSProgressFn& progress = {}, bool withAlpha = true);

// rs1g sources: rs1g for the projections, rs24RGB gray otherwise.
bool _Resample1BitEx(
    TRSBitmap& source, TRSBitmap& destination, TResampleFilter filter, const TRSProgressFn& progress = {});

// The dispatcher: destination already of the target size. Equal sizes assign.
bool RSResampleBitmap(
    TRSBitmap& source, TRSBitmap& destination, TResampleFilter filter, const TRSProgressFn& progress = {});

// TRSBitmap.Resample: resamples bitmap in place (ownership move of the new
// pixels). Returns false only when the new pixels could not be had; the
// bitmap is then unchanged.
bool RSResample(TRSBitmap& bitmap, int32_t newWidth, int32_t newHeight, TResampleFilter filter, bool onlyShrink = false,
    bool fit = false);
// Scale by a factor (not 0): sizes factor x width and factor x height, rounded.
bool RSScale(TRSBitmap& bitmap, double factor, TResampleFilter filter);
