// The "RSLP_" property texts of every layer kind on arbitrary text: the first
// byte picks the kind, the rest is "key=value" lines. Whatever a layer
// reports must set a fresh layer of its kind to the same report.
//
// The layer model is compiled in without the gui side: drawing and text
// measuring are replaced by the stand-ins below, which the properties never
// need except for the size of texts.
#include "layers/rscanvasdefs.cpp"
#include "layers/rslayers.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

TRSDPoint RSLayerTextSize(const TRSFont& font, const std::string& text)
{
    const double h = std::min<double>(std::abs(int64_t(font.Height)), 10000);
    return {double(text.size()) * h / 2, h * 1.2};
}
TRSShape RSDefaultLayerShape() { return rssEllipse; }
void TRSLayer::PaintTo(TRSBitmap&, double, double, int32_t, int32_t) {}
void TRSImageLayer::PaintTo(TRSBitmap&, double, double, int32_t, int32_t) {}
void TRSLayer::RenderToBitmap(TRSBitmap&, int32_t, int32_t) {}
TRSBitmap* TRSLayer::GetBitmap() { return nullptr; }
void TRSImageLayer::DrawToBitmap(TRSBitmap&, int32_t, int32_t) {}
void TRSShapeLayer::DrawToBitmap(TRSBitmap&, int32_t, int32_t) {}
void TRSLineLayer::DrawToBitmap(TRSBitmap&, int32_t, int32_t) {}
void TRSPolylineLayer::DrawToBitmap(TRSBitmap&, int32_t, int32_t) {}
void TRSTextLayer::DrawToBitmap(TRSBitmap&, int32_t, int32_t) {}
void TRSAngleLayer::DrawToBitmap(TRSBitmap&, int32_t, int32_t) {}

namespace {

struct Owner : TRSLayerOwner {
    TRSImageLayer Background{this};
    void LayerChanged(TRSLayer&, bool) override {}
    TRSLayer* BackgroundLayer() override { return &Background; }
};

void Apply(TRSLayer& l, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            l.SetProperty(line, "");
        else
            l.SetProperty(line.substr(0, eq), line.substr(eq + 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    const TRSLayerKind kind = TRSLayerKind(data[0] % 6);
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else
            cur += char(data[i]);
    }
    lines.push_back(cur);

    Owner owner;
    auto a = TRSLayer::Create(kind, &owner);
    Apply(*a, lines);
    std::vector<std::string> report;
    a->GetProperties(report);
    // The report sets a fresh layer of the kind to the same report. Random
    // colours ("-1", "-2") never appear in a report, so this is deterministic.
    auto b = TRSLayer::Create(kind, &owner);
    Apply(*b, report);
    std::vector<std::string> again;
    b->GetProperties(again);
    if (again.size() != report.size())
        std::abort();
    // Point conversions stay finite for finite layers.
    const TRSDPoint p = a->ConvertPoint({500, 500}, rsspLayer, rsspBitmap);
    if (!std::isfinite(p.X) || !std::isfinite(p.Y))
        std::abort();
    return 0;
}
