// A view for the tool tests: a w x h picture at zoom 100 without border or
// centring, so that a window pixel is a bitmap pixel; the events of the tools
// recorded; a mouse and keyboard driver.
#pragma once

#include "view/rastrumview.h"
#include "view/rsuserinteractions.h"

#include <algorithm>
#include <vector>

#include "mousedriver.h"

constexpr TRSMouseInteract B(TRSMouseInteractItems i)
{
    return RSInteractBit(i);
}
constexpr TRSMouseInteractLayers LB(TRSMouseInteractLayerItems i)
{
    return RSLayerInteractBit(i);
}

// A colour for every pixel, so that moved pixels can be told apart.
inline TRGB PicColor(int x, int y)
{
    return TRGB{uint8_t(x * 3), uint8_t(y * 5), uint8_t((x + y) & 0xFF)};
}

struct TToolView {
    explicit TToolView(int w = 200, int h = 150, int vw = 400, int vh = 300) : D{v}
    {
        v.SetBorderStyle(bsNone);
        v.SetCenter(false);
        v.SetBackground(clWhite);
        v.resize(vw, vh);
        TRSBitmap* b = v.Bitmap();
        b->Allocate(w, h, rs24RGB);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b->SetPixels(x, y, PicColor(x, y));
        v.LayerAt(0).Invalidate();
        v.Update();
        v.OnUserInteraction = [this](QObject*, TRSUserInteractionEvent e, int32_t info) {
            Events.push_back(e);
            Infos.push_back(info);
        };
    }
    int CountOf(TRSUserInteractionEvent e) const { return int(std::count(Events.begin(), Events.end(), e)); }
    void Clear()
    {
        Events.clear();
        Infos.clear();
    }
    TRastrumView v;
    TMouseDriver D;
    std::vector<TRSUserInteractionEvent> Events;
    std::vector<int32_t> Infos;
};
