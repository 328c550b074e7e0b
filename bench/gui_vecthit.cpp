// HitTestObject with 10,000 objects of every geometric kind spread over a
// 6000 x 4000 picture in a 1600 x 1000 view, at the zoom that fits the
// picture (every object visible) and at 100 % (a part of them):
//   gui_vecthit [objects] [calls]
// prints per case "hit <case> us_per_call=<mean> hits=<count>" for random
// points (mostly near nothing) and for points on objects.
#include "gui_vectbench.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;

    TRastrumVect view;
    SetUpView(view, 6000, 4000);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> px(0, 5900), py(0, 3900), size(5, 100);
    const TRSVObjectKind kinds[] = {okLine, okBox, okEllipse, okArc, okText, okRuler, okPolyline, okAngle};
    for (int i = 0; i < count; ++i) {
        const int32_t h = view.CreateObject();
        const TRSVObjectKind k = kinds[i % 8];
        const int x = px(rng), y = py(rng);
        view.SetObjKind(h, k);
        view.SetObjRect(h, x, y, x + size(rng), y + size(rng));
        view.SetObjBrushStyle(h, i % 3 ? bsClear : bsSolid);
        if (k == okPolyline)
            for (int v = 0; v < 6; ++v) view.AddObjPolyPoint(h, v * 10, (v * 37) % 50);
        if (k == okAngle) view.SetObjAnglePoints(h, {{x, y}, {x + 40, y + 10}, {x + 20, y + 60}});
    }
    for (const TZoomCase& c : RSVBenchZooms) {
        ApplyZoom(view, c);
        std::uniform_int_distribution<int> sx(0, 1599), sy(0, 999);
        std::vector<std::pair<int, int>> scattered(static_cast<size_t>(calls)), onObjects;
        for (auto& p : scattered) p = {sx(rng), sy(rng)};
        for (int i = 0; i < count && int(onObjects.size()) < calls; i += 7) {
            const int32_t h = view.ObjectAt(i);
            const int x = view.BitmapToScreenX(view.ObjX1(h)), y = view.BitmapToScreenY(view.ObjY1(h));
            if (x >= 0 && x < 1600 && y >= 0 && y < 1000) onObjects.push_back({x, y});
        }
        for (const auto& [label, points] : {std::pair{"random", &scattered}, std::pair{"onobjects", &onObjects}}) {
            if (points->empty()) continue;
            int hits = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (const auto& [x, y] : *points) hits += view.HitTestObject(x, y) != RSVAll;
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            std::printf("hit %s_%s us_per_call=%.1f hits=%d of %zu\n", c.Name, label, us / double(points->size()), hits,
                points->size());
        }
    }
    return 0;
}
