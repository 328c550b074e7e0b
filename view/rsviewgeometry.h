// The arithmetic of the image view without a widget: zoom and its factors,
// the placement of the canvas in the image area, scroll limits, the visible
// source rectangle, the pixel mapping between window and canvas, zoom steps
// and fitting. The view feeds it sizes and reads positions back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/rsdefs.h"
#include "core/base/rsnumeric.h"

// Largest zoomed extent (pixels) the view allows; zooms are capped so that the
// zoomed canvas and every scroll position stay far inside 32-bit integers.
constexpr int64_t RSMaxZoomedExtent = int64_t(1) << 30;
// Absolute zoom ceiling in percent (also for an empty canvas).
constexpr double RSMaxZoom = 1000000.0;

class TRSViewGeometry {
public:
    // ---- inputs
    double ZoomHorz = 100, ZoomVert = 100;
    double FactorH = 1, FactorV = 1; // zoom / 100
    double InvH = 1, InvV = 1; // 100 / zoom
    int32_t CanvasLeft = 0, CanvasTop = 0, CanvasWidth = 0, CanvasHeight = 0;
    int32_t ImageAreaWidth = 50, ImageAreaHeight = 50;
    // Sizes the image area would have without scrollbars (the space inside the
    // border, minus rulers).
    int32_t FullAreaWidth = 50, FullAreaHeight = 50;
    int32_t RulerLeft = 0, RulerTop = 0, RulerRight = 0, RulerBottom = 0;
    bool Center = true;
    bool ScrollBarsNone = false;
    bool MultiLayer = false;
    int32_t ScrollX = 0, ScrollY = 0;

    // ---- derived by PlaceImage and ComputeSourceRect
    int32_t ZoomedWidth = 0, ZoomedHeight = 0;
    int32_t VisibleWidth = 0, VisibleHeight = 0;
    int32_t ImageOffsetX = 0, ImageOffsetY = 0;
    int32_t SourceX = 0, SourceY = 0, SourceWidth = 0, SourceHeight = 0;
    int32_t DestWidth = 0, DestHeight = 0;
    // Window column t (0 <= t < DestWidth) shows canvas column ColumnMap[t];
    // likewise rows. Empty when nothing is shown.
    std::vector<int32_t> ColumnMap, RowMap;

    // The largest zoom the canvas allows.
    double MaxZoom() const;
    // Stores a zoom (capped to MaxZoom) and its factors; values <= 0 or not
    // finite are ignored. Returns whether anything changed.
    bool SetZoomValues(double horz, double vert);

    // ZoomedWidth/Height, VisibleWidth/Height, ImageOffsetX/Y.
    void PlaceImage();
    void MinScroll(int32_t& minX, int32_t& minY) const;
    void MaxScroll(int32_t& maxX, int32_t& maxY) const;
    int32_t ClampScrollX(int64_t v) const;
    int32_t ClampScrollY(int64_t v) const;
    // SourceRect, DestWidth/Height and the window maps.
    void ComputeSourceRect();

    // Zoomed pixel z shows canvas column ZoomedToBitmapX(z); the first zoomed
    // pixel of canvas column b is BitmapToZoomedX(b).
    int32_t ZoomedToBitmapX(int64_t z) const;
    int32_t ZoomedToBitmapY(int64_t z) const;
    int64_t BitmapToZoomedX(int64_t b) const;
    int64_t BitmapToZoomedY(int64_t b) const;
    // The zoomed position where the canvas pixel containing v starts.
    int32_t SnapX(int32_t v) const;
    int32_t SnapY(int32_t v) const;

    // Window <-> canvas pixel (canvas pixels relative to the canvas origin).
    int32_t ScreenToBitmapX(int32_t x) const;
    int32_t ScreenToBitmapY(int32_t y) const;
    int32_t BitmapToScreenX(int32_t x) const;
    int32_t BitmapToScreenY(int32_t y) const;
    // The same without rounding to pixels (layers place themselves with it).
    double BitmapToScreenXF(double x) const;
    double BitmapToScreenYF(double y) const;
    double ScreenToBitmapXF(double x) const;
    double ScreenToBitmapYF(double y) const;

    // Keeps the canvas point at the centre of the image area while the zoom
    // changes to (horz, vert).
    void InternalZoom(double horz, double vert);

    // ---- zoom steps and fitting
    static double NextZoomUp(double d, double fitZoom);
    static double NextZoomDown(double d, double fitZoom);
    // min(rx, ry) blended towards max(rx, ry) by fill; availW x availH is the
    // space for a canvas of w x h. 0 when it cannot be computed.
    static double FitZoomFor(int32_t availW, int32_t availH, int32_t w, int32_t h, double fill);

private:
    int32_t Z2B(int64_t z, double f, double inv, int32_t extent) const;
    int64_t B2Z(int64_t b, double f, double inv) const;
};
