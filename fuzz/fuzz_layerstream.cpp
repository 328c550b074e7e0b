// The layer block on arbitrary bytes: records of every kind and version, the
// legacy layout, pictures in raw blocks and image files. A block read aside
// is written again; that output reads back and writes the same bytes.
//
// The layer model comes from the gui library; text layers measure with a
// font database, so the target runs on Qt's offscreen platform.
#include "layers/rslayers.h"
#include "layers/rslayerstream.h"
#include "core/stream/rsstream.h"

#include "fuzzqt.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Owner : TRSLayerOwner {
    void LayerChanged(TRSLayer&, bool) override { }
    TRSLayer* BackgroundLayer() override { return nullptr; }
};

std::vector<uint8_t> Write(const TRSLayerBlock& b)
{
    TRSLayerBlockOptions o;
    o.Compression = -2;
    for (const auto& l : b.Layers) o.Layers.push_back(l.get());
    o.Width = b.Header.Width;
    o.Height = b.Header.Height;
    o.Description = b.Header.Description;
    o.Background = b.Header.Background;
    TRSMemoryStream s;
    RSWriteLayerBlock(s, o);
    return s.Data();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Owner owner;
    TRSLayerBlock block;
    TRSReadOnlyMemoryStream in(data, size);
    try {
        if (!RSReadLayerBlock(in, block, &owner)) {
            if (in.Position() != 0 || !block.Layers.empty()) std::abort();
            return 0;
        }
    } catch (const ERSException&) {
        if (!block.Layers.empty()) std::abort();
        return 0;
    }
    const std::vector<uint8_t> first = Write(block);
    TRSLayerBlock again;
    TRSReadOnlyMemoryStream back(first.data(), first.size());
    if (!RSReadLayerBlock(back, again, &owner) || again.Layers.size() != block.Layers.size()) std::abort();
    if (Write(again) != first) std::abort();
    return 0;
}
