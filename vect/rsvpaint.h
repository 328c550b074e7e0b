// The drawing of vector objects: every kind on the drawing canvas, at any
// zoom, straight onto the target or through a work picture with alpha (soft
// shadow, blend operations, transparent texts, targets with alpha), the
// grips of selected objects, and the measuring of what an object covers.
// Used by TRastrumVect only.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/rsdefs.h"
#include "vect/rsvmemolayout.h"
#include "vect/rsvrecord.h"

class TRastrumVect;
class TRSBitmap;
class TRSCanvas;

class TRSVPainter {
public:
    explicit TRSVPainter(TRastrumVect& view);
    ~TRSVPainter();

    // The handle of a pass that draws every object but the selected ones.
    static constexpr int32_t Unselected = -10;
    struct TPass {
        bool ToView = true; // view pixels through the layers' mapping; else bitmap pixels
        int32_t Layer = -1; // only objects drawn with this layer (-1 all)
        int32_t Handle = -3; // -3 all, -9 the selected, Unselected the others, or one handle
        bool Antialias = true;
        bool Fast = false;
        bool PerObjectAlpha = false;
    };
    // Draws the objects of a pass in z-order onto an rs24RGB picture (its
    // alpha plane, when it has one, receives the objects' alpha) or onto
    // 32-bit rows whose fourth byte is kept (the view's back buffer).
    void Draw(TRSBitmap& target, const TPass& pass);
    // Grips of the selected objects and the vertex handles of an edited
    // polyline, on either kind of picture Draw takes.
    void DrawGrips(TRSBitmap& target);
    // Grip positions of an object in view pixels (empty when it shows none).
    std::vector<TRSPoint> GripPoints(int32_t hobj);
    // What the object covers in bitmap pixels (inclusive corners).
    TRSRect Bounds(int32_t hobj);

    // Bitmap coordinates -> target pixels for one object.
    struct TMap {
        const TRastrumVect* View = nullptr; // set: the view's own pixel mapping
        double OX = 0, OY = 0, SX = 1, SY = 1; // otherwise target = O + v * S
        double ZX = 1, ZY = 1; // zoom factors of pens, shapes and fonts
        int32_t X(int64_t v) const;
        int32_t Y(int64_t v) const;
        double InvX(double t) const;
        double InvY(double t) const;
    };
    TMap MapFor(const TRSVObjectRecord& r, bool toView) const;

private:
    struct TCtx;
    void DrawOne(
        int32_t h, TRSVObjectRecord& r, TRSBitmap& target, QImage& targetImage, TRSCanvas& direct, const TPass& pass);
    void DrawKind(TCtx& c);
    void DrawLine(TCtx& c);
    void DrawEndShape(TCtx& c, uint8_t shape, TRSDPoint end, TRSDPoint other);
    void DrawLabel(TCtx& c);
    void DrawPicture(TCtx& c, TRSBitmap* pic, const TRSRect& rect);
    void DrawText(TCtx& c);
    void DrawCurveText(TCtx& c, const QFont& font, const TRSRect& rect);
    void DrawMemo(TCtx& c);
    void DrawRuler(TCtx& c);
    void DrawPolyline(TCtx& c);
    void DrawAngle(TCtx& c);
    void DrawExtended(TCtx& c);
    void DrawHighlight(TCtx& c, const TRSRect& rect);
    bool NeedsAlphaPath(const TRSVObjectRecord& r, const TRSBitmap& target, const TPass& pass) const;
    void Merge(TCtx& c, QImage& work, const TRSRect& area, TRSBitmap& target);
    void Shadow(const TRSVObjectRecord& r, QImage& work);
    void Measure(TCtx& c);

    TRastrumVect& FView;
    QImage FWorkBuffer; // reused between objects and paints
    TRSVMemoLayout FMemo;
};
