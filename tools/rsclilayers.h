// The layers of a layered file (PSD) as rastrum info lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TRSMemoryStream;

namespace rastrumcli {

struct TLayerInfo {
    std::string Name;
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    double Opacity = 1.0;
    std::string Blend; // the file's blend key ("norm", "mul")
    bool Visible = true;
    bool Mask = false; // the mask of the layer before it
};

// The layers of a PSD input: from data when it came from standard input,
// else from the file. Empty when there are none or they cannot be read.
std::vector<TLayerInfo> ReadLayers(const std::string& file, TRSMemoryStream* data);
// One line per layer, each starting with two blanks.
std::string LayersText(const std::vector<TLayerInfo>& layers);
// A JSON array of objects with name, left, top, width, height, opacity, blend, visible, mask.
std::string LayersJson(const std::vector<TLayerInfo>& layers);

} // namespace rastrumcli
