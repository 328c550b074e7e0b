// What the sources of the layer model share: kind masks, the random source,
// text measuring, turning points, and the setter pattern of the layer fields.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "core/base/rsnumeric.h"
#include "layers/rslayers.h"

// One bit per layer kind, for sets of kinds.
constexpr uint8_t RSLayerKindBit(TRSLayerKind kind)
{
    return uint8_t(1u << kind);
}

// Random numbers for identifiers and random colours (thread-safe).
uint64_t RSLayerRandomBits();
int RSLayerRandomIn(int lo, int hi);

// Width and height of the text's lines in pixels with the font (measured with
// the canvas's fonts).
TRSDPoint RSLayerTextSize(const TRSFont& font, const std::string& text);

// Rotation of p about c, counter-clockwise on screen (y grows downwards).
TRSDPoint RSLayerTurn(TRSDPoint p, TRSDPoint c, double degrees);

// A setter that does nothing when the value is unchanged and reports a change
// otherwise; the F form also refuses values that are not finite.
#define RS_LAYER_SETTER(Class, Type, Name)                                                                             \
    void Class::Set##Name(Type v)                                                                                      \
    {                                                                                                                  \
        if (F##Name == v) return;                                                                                      \
        F##Name = v;                                                                                                   \
        Changed();                                                                                                     \
    }
#define RS_LAYER_FSETTER(Class, Name)                                                                                  \
    void Class::Set##Name(double v)                                                                                    \
    {                                                                                                                  \
        if (!std::isfinite(v) || F##Name == v) return;                                                                 \
        F##Name = v;                                                                                                   \
        Changed();                                                                                                     \
    }
