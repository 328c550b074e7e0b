// The layer list of rastrum info.
#include "tools/rsclilayers.h"

#include "codecs/psd/psd.h"
#include "codecs/rscodec.h"
#include "codecs/rsfilelayers.h"
#include "core/stream/rsbufstream.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "tools/rsclitext.h"

#include <cstdio>

namespace rastrumcli {

namespace {

std::string Number(double v)
{
    char b[32];
    // Four significant digits without trailing zeros: 1.0 becomes "1" and 128/255 becomes "0.502".
    std::snprintf(b, sizeof b, "%.4g", v);
    return b;
}

} // namespace

std::vector<TLayerInfo> ReadLayers(const std::string& file, TRSMemoryStream* data)
{
    const TRSCodecEntry* codec = RSGetCodec(ioPSD);
    if (!codec || !codec->Read) return {};
    TRSFileLayers layers;
    try {
        std::unique_ptr<TRSFileStream> f;
        TRSStream* s = data;
        // The file is opened only when there is no data in memory. f owns the stream and s merely
        // points to it, so f has to outlive the read.
        if (!s) s = (f = std::make_unique<TRSFileStream>(file, TRSFileMode::OpenRead)).get();
        // Data from standard input may have been read before, which leaves its position elsewhere.
        s->SetPosition(0);
        TRSBufferedReadStream in(*s);
        TRSBitmap bitmap;
        TIOParams params;
        // Layers arrive only through both settings: this one asks the reader for them, and
        // request.Layers below says where they go. The merged bitmap is needed for the call and
        // then dropped.
        params.PSD_LoadLayers = true;
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        request.NativePixelFormat = true;
        request.Layers = &layers;
        RSRunCodecReader(codec->Read, in, bitmap, params, request);
        // An aborted read may have filled only part of the list, so none of it is shown.
        if (progress.Aborted()) return {};
    } catch (const std::exception&) {
        // A failure costs the layer list alone; the caller sees an empty list, not an error.
        return {};
    }
    std::vector<TLayerInfo> out;
    for (const TRSFileLayer& l : layers)
        out.push_back(TLayerInfo{l.Name, l.PosX, l.PosY, l.Bitmap.Width(), l.Bitmap.Height(), l.Opacity,
            PSDBlendKey(l.Operation), l.Visible, l.IsMask});
    return out;
}

std::string LayersText(const std::vector<TLayerInfo>& layers)
{
    std::string s;
    for (size_t i = 0; i < layers.size(); ++i) {
        const TLayerInfo& l = layers[i];
        // Layers are numbered from 0. The name goes in as it is, whereas LayersJson passes it
        // through JsonString.
        s += "  layer " + std::to_string(i) + (l.Mask ? " (mask)" : "") + ": \"" + l.Name + "\", " +
            std::to_string(l.Width) + "x" + std::to_string(l.Height) + " at " + std::to_string(l.Left) + "," +
            std::to_string(l.Top) + ", opacity " + Number(l.Opacity) + ", blend " + l.Blend + ", " +
            (l.Visible ? "visible" : "hidden") + "\n";
    }
    return s;
}

std::string LayersJson(const std::vector<TLayerInfo>& layers)
{
    std::string s = "[";
    for (size_t i = 0; i < layers.size(); ++i) {
        const TLayerInfo& l = layers[i];
        // The separator precedes every object but the first, so an empty list gives "[]".
        if (i) s += ", ";
        s += "{\"name\": " + JsonString(l.Name) + ", \"left\": " + std::to_string(l.Left) +
            ", \"top\": " + std::to_string(l.Top) + ", \"width\": " + std::to_string(l.Width) +
            ", \"height\": " + std::to_string(l.Height) + ", \"opacity\": " + Number(l.Opacity) +
            ", \"blend\": " + JsonString(l.Blend) + ", \"visible\": " + (l.Visible ? "true" : "false") +
            ", \"mask\": " + (l.Mask ? "true" : "false") + "}";
    }
    return s + "]";
}

} // namespace rastrumcli
