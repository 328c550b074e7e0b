// Text layers: the text and its layout settings; with AutoSize the layer
// follows the size of its text.
#include "layers/rslayerimpl.h"

#include <algorithm>
#include <cmath>

// Fields are set directly and not through the setters, so neither SizeToFit nor Changed runs from
// this body. The text and the formatting switch are read from the global settings once, at
// construction.
TRSTextLayer::TRSTextLayer(TRSLayerOwner* owner) : TRSLayer(rslkText, owner)
{
    FWidth = FHeight = 100;
    FBorderColor = clNone;
    FFillColor = clNone;
    FFillColor2 = clNone;
    FFillGradient = 2;
    FFont = std::make_unique<TRSFont>();
    FFont->SetSize(14);
    FText = RSGlobalSettings().DefaultLayerText();
    FEnableFormatting = RSGlobalSettings().DefaultLayerEnableFormatting();
}

RS_LAYER_SETTER(TRSTextLayer, std::string, RichText)
RS_LAYER_SETTER(TRSTextLayer, bool, EnableFormatting)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, BorderShape)
RS_LAYER_SETTER(TRSTextLayer, bool, ReadOnly)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, TextAlignment)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, TextLayout)
RS_LAYER_SETTER(TRSTextLayer, bool, WordWrap)
RS_LAYER_FSETTER(TRSTextLayer, HorzMargin)
RS_LAYER_FSETTER(TRSTextLayer, VertMargin)
RS_LAYER_SETTER(TRSTextLayer, uint8_t, TextOverflow)
RS_LAYER_FSETTER(TRSTextLayer, BorderRotate)
RS_LAYER_FSETTER(TRSTextLayer, TextOffsetX)
RS_LAYER_FSETTER(TRSTextLayer, TextOffsetY)

void TRSTextLayer::SetText(std::string v)
{
    if (v == FText) return;
    FText = std::move(v);
    // The box is fitted before Changed, so that whoever is notified finds the new size. SizeToFit
    // may already have called Changed itself.
    if (FAutoSize) SizeToFit();
    Changed();
}

void TRSTextLayer::SetAutoSize(bool v)
{
    if (v == FAutoSize) return;
    FAutoSize = v;
    if (v) SizeToFit();
    Changed();
}

void TRSTextLayer::SizeToFit()
{
    // An empty text is measured as "-", so the layer keeps the height of a line and does not
    // collapse.
    const TRSDPoint sz = RSLayerTextSize(*FFont, FText.empty() ? std::string("-") : FText);
    // A text 50.2 wide with margin 4 and border 1 gives 50.2 + 8 + 2 + 2 = 62.2, rounded up to 63.
    // A negative border width counts as 0.
    const double w = std::ceil(sz.X + 2 * FHorzMargin + std::max(0, FBorderWidth) * 2 + 2);
    const double h = std::ceil(sz.Y + 2 * FVertMargin + std::max(0, FBorderWidth) * 2 + 2);
    if (w == FWidth && h == FHeight) return;
    FWidth = w, FHeight = h;
    Changed();
}

void TRSTextLayer::RotateChanged(double)
{
    // The angle is ignored: the fit uses the text, margins and border only.
    if (FAutoSize) SizeToFit();
}
