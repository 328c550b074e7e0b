// Setting a 12-megapixel picture on a picture object while the store holds 50
// pictures of the same size that differ from it only in their last pixel
// (so that comparing pixels alone would read each one whole):
//   gui_vectshare [repeats] [stored]
// prints per case "share <case> ms=<median>":
//   identical   an identical picture is stored: hashed, compared once, shared
//   different   no identical picture: hashed, no pixel compared, copied
//   unshared    ShareBitmaps off: copied
//   hash        PictureHash alone over the picture
//   pixelsonly  SamePicture against every stored picture (what finding a
//               match without the hashes would cost)
#include "gui_vectbench.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int stored = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    const int W = 4000, H = 3000;

    TRastrumVect view;
    TRSBitmap picture(W, H, rs24RGB);
    FillPattern(picture);
    for (int i = 0; i < stored; ++i) {
        TRSBitmap p = picture;
        p.SetPixels(W - 1, H - 1, TRGB{uint8_t(i), 1, 2});
        const int32_t h = view.CreateObject();
        view.SetObjKind(h, okBitmap);
        view.SetObjBitmap(h, &p);
    }
    TRSBitmap identical = *view.ObjBitmap(view.ObjectAt(stored - 1));
    TRSBitmap different = picture;
    different.SetPixels(W - 1, H - 1, TRGB{255, 255, 255});
    const int32_t target = view.CreateObject();
    view.SetObjKind(target, okBitmap);

    struct Case {
        const char* name;
        const TRSBitmap* picture;
        bool share;
    } cases[] = {{"identical", &identical, true}, {"different", &different, true}, {"unshared", &different, false}};
    for (const Case& c : cases) {
        std::vector<double> t;
        view.SetShareBitmaps(c.share);
        for (int r = 0; r < repeats; ++r) {
            view.SetObjBitmap(target, nullptr);
            t.push_back(TimeMs([&] { view.SetObjBitmap(target, c.picture); }));
        }
        std::printf("share %s ms=%.2f slots=%d\n", c.name, Median(t), view.Bitmaps().Count());
    }
    std::vector<double> hash, pixels;
    uint64_t sink = 0;
    for (int r = 0; r < repeats; ++r) {
        hash.push_back(TimeMs([&] { sink += TRSVBitmapStore::PictureHash(different); }));
        pixels.push_back(TimeMs([&] {
            for (int i = 0; i < stored; ++i)
                sink += TRSVBitmapStore::SamePicture(*view.ObjBitmap(view.ObjectAt(i)), different);
        }));
    }
    std::printf("share hash ms=%.2f\n", Median(hash));
    std::printf("share pixelsonly ms=%.2f (%llu)\n", Median(pixels), static_cast<unsigned long long>(sink % 2));
    return 0;
}
