// Background styles of the views: what the area around (and behind) the
// picture shows. Drawn into a QImage (the back buffer) inside a region.
#pragma once

#include <QImage>
#include <QRect>

#include "core/base/rsdefs.h"
#include "layers/rscanvasdefs.h"
#include "layers/rsguisettings.h"

enum TRSWallpaperStyle : uint8_t {
    rswoNormal = 0,
    rswoStretch = 1,
    rswoTile = 2
};

struct TRSBackgroundParams {
    TColor Background = clBtnFace;
    TRSBackgroundStyle Style = rsbsSolid;
    TColor BackgroundColor2 = clNone;
    TRSGDIPlusGradient GradientDir = gpgVertical;
    TColor GradientEndColor = clBtnShadow;
    QImage Wallpaper;
    TRSWallpaperStyle WallpaperStyle = rswoNormal;
    int32_t ChessboardSize = 16;
    // The picture of rsbsBlurredImage (null while there is none).
    const QImage* Blurred = nullptr;
};

// The second colour of a style: BackgroundColor2, else white for clBtnFace,
// $EEEEEE for another system colour, else the RGB inverse (as plain RGB).
TColor RSBackgroundSecondColor(TColor c1, TColor color2);

// Draws the style into region of image (any 24/32-bit QImage format);
// imageRect is where the picture is shown (window pixels).
void RSDrawBackgroundStyle(
    QImage& image, const QRect& region, const TRSBackgroundParams& params, const QRect& imageRect);

// A blur of about the given radius (three box passes); alpha is blurred too.
QImage RSBlurImage(const QImage& image, double radius);
// The factor the crop shadow multiplies the k-th pixel from the image edge by.
double RSCropShadowFactor(int k);
