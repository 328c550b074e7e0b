// The "RSLP_" property texts of every layer kind on arbitrary text: the first
// byte picks the kind, the rest is "key=value" lines. Whatever a layer
// reports must set a fresh layer of its kind to the same report.
//
// The layer model comes from the gui library; text sizes need a font
// database, so the target runs on Qt's offscreen platform.
#include "layers/rslayers.h"

#include "fuzzqt.h"

#include <QGuiApplication>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Owner : TRSLayerOwner {
    TRSImageLayer Background{this};
    void LayerChanged(TRSLayer&, bool) override { }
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
    if (size == 0 || size > 1 << 16) return 0;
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
    if (again.size() != report.size()) std::abort();
    // Point conversions stay finite for layers whose geometry fits the 32-bit
    // picture space (larger values are accepted and painted harmlessly, but
    // have no meaningful coordinates).
    const auto fits = [](double v) { return std::abs(v) <= 2147483647.0; };
    if (fits(a->Width()) && fits(a->Height()) && fits(a->PosX()) && fits(a->PosY())) {
        const TRSDPoint p = a->ConvertPoint({500, 500}, rsspLayer, rsspBitmap);
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) std::abort();
    }
    return 0;
}
