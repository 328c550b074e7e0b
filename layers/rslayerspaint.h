// Text measuring used by the layer model for its bounds (implemented with the
// canvas's fonts).
#pragma once

#include <string>

#include "core/base/rsdefs.h"
#include "layers/rscanvasdefs.h"

// Width and height of the text's lines in pixels with the font.
TRSDPoint RSLayerTextSize(const TRSFont& font, const std::string& text);
