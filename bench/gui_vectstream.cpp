// The demo's "Save in Table" and its reload: the combined stream of an
// object view over a 6000 x 4000 (24-megapixel) picture with 2000 objects
// (200 of them bitmaps of 20 pictures, 100 memos), written at the default
// compression and read back, beside the layer block of the same view alone
// in the same run (gui_layerstream compares that block with zlib itself);
// then the object block alone of 10000 objects.
//   gui_vectstream [repeats]
// prints "vectstream <saveall|loadall> rastrum_ms=<median> layers_ms=<median>
// ratio=<rastrum/layers> stream_mb=<n>" and "vectstream <saveobjects|
// loadobjects> objects=10000 rastrum_ms=<median> block_kb=<n>".
#include "gui_vectbench.h"

#include "core/pixels/rsbitmap.h"
#include "core/stream/rsstream.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Objects of several kinds over the picture; every tenth a bitmap of one of
// twenty small pictures, every twentieth a memo.
void AddObjects(TRastrumVect& v, int count)
{
    std::vector<TRSBitmap> pictures(20);
    for (size_t i = 0; i < pictures.size(); ++i) {
        pictures[i].Allocate(64 + int(i), 48, rs24RGB);
        FillPattern(pictures[i]);
    }
    for (int i = 0; i < count; ++i) {
        const int32_t h = v.CreateObject();
        const int x = (i * 37) % 5900, y = (i * 53) % 3900;
        v.SetObjRect(h, x, y, x + 90, y + 60);
        if (i % 10 == 0) {
            v.SetObjKind(h, okBitmap);
            v.SetObjBitmap(h, &pictures[size_t(i / 10) % pictures.size()]);
        } else if (i % 20 == 5) {
            v.SetObjKind(h, okMemo);
            v.SetObjText(h, u"A memo of the benchmark\nwith two lines");
        } else {
            v.SetObjKind(h, TRSVObjectKind(1 + i % 4));
            v.SetObjName(h, "object " + std::to_string(i));
        }
    }
}

// Times of writing a stream of the view and of reading it into a new view.
struct TTimes {
    std::vector<double> Save, Load;
    double Bytes = 0;
};

// A read that does not give the objects expected ends the bench.
template <class Save, class Load>
void Measure(TRastrumVect& view, TTimes& t, int32_t objects, Save save, Load load)
{
    TRSMemoryStream s;
    t.Save.push_back(TimeMs([&] { save(view, s); }));
    t.Bytes = double(s.Size());
    TRastrumVect back;
    s.SetPosition(0);
    t.Load.push_back(TimeMs([&] { load(back, s); }));
    if (back.ObjectCount() != objects) std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    TRastrumVect view;
    SetUpView(view, 6000, 4000);
    AddObjects(view, 2000);
    TRastrumVect many;
    AddObjects(many, 10000);
    TTimes all, layers, objects;
    for (int i = 0; i < repeats; ++i) {
        Measure(
            view, all, 2000, [](TRastrumVect& v, TRSStream& s) { v.SaveToStreamAll(s); },
            [](TRastrumVect& v, TRSStream& s) { v.LoadFromStreamAll(s); });
        Measure(
            view, layers, 0, [](TRastrumVect& v, TRSStream& s) { v.SaveLayersToStream(s); },
            [](TRastrumVect& v, TRSStream& s) { v.LoadLayersFromStream(s); });
        Measure(
            many, objects, 10000, [](TRastrumVect& v, TRSStream& s) { v.SaveObjectsToStream(s); },
            [](TRastrumVect& v, TRSStream& s) { v.LoadObjectsFromStream(s); });
    }
    const double mb = all.Bytes / 1048576.0;
    std::printf("vectstream saveall rastrum_ms=%.1f layers_ms=%.1f ratio=%.3f stream_mb=%.1f\n", Median(all.Save),
        Median(layers.Save), Median(all.Save) / Median(layers.Save), mb);
    std::printf("vectstream loadall rastrum_ms=%.1f layers_ms=%.1f ratio=%.3f stream_mb=%.1f\n", Median(all.Load),
        Median(layers.Load), Median(all.Load) / Median(layers.Load), mb);
    std::printf("vectstream saveobjects objects=10000 rastrum_ms=%.1f block_kb=%.1f\n", Median(objects.Save),
        objects.Bytes / 1024.0);
    std::printf("vectstream loadobjects objects=10000 rastrum_ms=%.1f block_kb=%.1f\n", Median(objects.Load),
        objects.Bytes / 1024.0);
    return 0;
}
