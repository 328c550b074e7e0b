// The round both object stream targets make on one object view: what fails
// to load leaves the view as it was (its own stream does not change); what
// loads is written, that output reads back and writes the same bytes in the
// part that part() takes (for the combined stream its object block: the
// layers round-trip through the layer block's own target).
//
// The view is a widget: the targets run with a QApplication on Qt's
// offscreen platform. An extended-object class that keeps its data as bytes
// is registered, so that extension records are read too.
#pragma once

#define RS_FUZZ_WIDGETS
#include "fuzzqt.h"

#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "vect/rsvect.h"
#include "vect/rsvextended.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

class TFuzzShape : public TRSVExtendedObject {
public:
    using TRSVExtendedObject::TRSVExtendedObject;
    void AssignFrom(const TRSVExtendedObject& s) override { FData = static_cast<const TFuzzShape&>(s).FData; }
    void LoadFromStream(TRSStream& s) override
    {
        FData.resize(size_t(s.Size() - s.Position()));
        s.ReadBuffer(FData.data(), int64_t(FData.size()));
    }
    void SaveToStream(TRSStream& s) override { s.WriteBuffer(FData.data(), int64_t(FData.size())); }

private:
    std::vector<uint8_t> FData;
};

inline TRastrumVect& FuzzView()
{
    static TRastrumVect* view = [] {
        // Pictures beyond a few megapixels are refused rather than allocated.
        RSGlobalSettings().SetMaxDecodePixels(int64_t(1) << 22);
        // Under the name of the tests' class too, which the seeds hold.
        for (const char* name : {"TFuzzShape", "TTestShape"})
            RegisterExtendedObjectClass(name, [](TRastrumVect* o) { return std::make_unique<TFuzzShape>(o); });
        return new TRastrumVect();
    }();
    return *view;
}

template <class Load, class Save>
void RunVectRound(
    const uint8_t* data, size_t size, Load load, Save save, std::vector<uint8_t> (*part)(const std::vector<uint8_t>&))
{
    TRastrumVect& view = FuzzView();
    TRSMemoryStream before;
    save(view, before);
    TRSReadOnlyMemoryStream in(data, size);
    bool loaded = false;
    try {
        loaded = load(view, in);
    } catch (const ERSException&) {
    }
    if (!loaded) {
        TRSMemoryStream after;
        save(view, after);
        if (after.Data() != before.Data()) std::abort();
        return;
    }
    if (in.Position() > int64_t(size)) std::abort();
    TRSMemoryStream first;
    save(view, first);
    TRSReadOnlyMemoryStream back(first.Memory(), size_t(first.Size()));
    if (!load(view, back)) std::abort();
    TRSMemoryStream second;
    save(view, second);
    if (part(second.Data()) != part(first.Data())) std::abort();
}
