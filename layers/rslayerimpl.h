// What the sources of the layer model share: kind masks, the random source,
// turning points, and the setter pattern of the layer properties.
#pragma once

#include <cmath>
#include <cstdint>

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
