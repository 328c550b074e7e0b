// TRastrumVect and its streams: the object block and the combined image +
// objects stream, their files, and both file types through the I/O object.
#include "vect/rsvect.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <climits>
#include <mutex>

#include "codecs/rscodec.h"
#include "core/base/rsinit.h"
#include "core/base/rsnumeric.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "vect/rsvstream.h"

namespace {

// Reads a block aside; a damaged one marks the view's I/O object aborting.
bool ReadAside(TRastrumVect& view, TRSStream& stream, TRSVObjectBlock& block)
{
    try {
        return RSReadObjectBlock(stream, block, &view, view.ObjFont(RSVTemplate));
    } catch (const ERSException&) {
        if (view.HasIO()) view.IO().SetAborting(true);
        throw;
    }
}

// Widgets can be made here: an application with widgets, on its thread.
bool CanMakeView()
{
    QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread();
}

// ---------------------------------------------------------------- the two file types

// The object view a load or save through the I/O object works with: the one
// attached to it, or for a load into anything else a temporary one. Null when
// neither can be had (a background thread, no widget application).
TRastrumVect* ViewFor(TIOParams& params, std::unique_ptr<TRastrumVect>& temporary, bool load)
{
    TRastrumIO* io = params.OwnerIO();
    if (io && io->IsIOThread()) return nullptr; // views belong to the GUI thread
    TRastrumView* view = io ? TRastrumView::FromIOView(io->AttachedRastrum()) : nullptr;
    if (auto* vect = dynamic_cast<TRastrumVect*>(view)) return vect;
    if (!load || !CanMakeView()) return nullptr;
    temporary = std::make_unique<TRastrumVect>();
    return temporary.get();
}

// The picture of an object file: up to the bottom-right corner of the
// objects' joint bounds, white and fully transparent.
bool ObjectsPicture(TRastrumVect& view, TRSBitmap& target)
{
    int64_t right = 1, bottom = 1;
    for (int32_t i = 0; i < view.ObjectCount(); ++i) {
        const TRSRect b = view.ObjectBounds(view.ObjectAt(i));
        right = std::max<int64_t>(right, int64_t(b.Right) + 1);
        bottom = std::max<int64_t>(bottom, int64_t(b.Bottom) + 1);
    }
    const int64_t limit = RSGlobalSettings().MemoryBitmapLimit();
    if (right > INT32_MAX || bottom > INT32_MAX ||
        RSCheckedImageBytes(right, bottom, 3, limit > 0 ? limit : (int64_t(1) << 32)) < 0)
        return false;
    return target.AllocateAndFill(int32_t(right), int32_t(bottom), clWhite, 0);
}

// The layers of a view merged into one picture.
bool MergedLayers(TRastrumVect& view, TRSBitmap& target)
{
    double w = 0, h = 0;
    for (int32_t i = 0; i < view.LayerCount(); ++i) {
        w = std::max(w, view.LayerAt(i).PosX() + view.LayerAt(i).Width());
        h = std::max(h, view.LayerAt(i).PosY() + view.LayerAt(i).Height());
    }
    const int32_t width = RSRoundSat(w), height = RSRoundSat(h);
    if (width <= 0 || height <= 0 || !target.AllocateAndFill(width, height, clWhite, 255)) return false;
    // Without their view the layers map picture pixels one to one, not
    // through the view's zoom and scroll.
    for (int32_t i = 0; i < view.LayerCount(); ++i) {
        TRSLayer& l = view.LayerAt(i);
        if (!l.Visible()) continue;
        TRSLayerOwner* owner = l.Owner();
        l.SetOwner(nullptr);
        l.PaintTo(target, 100.0, 100.0);
        l.SetOwner(owner);
    }
    return true;
}

// A load through the I/O object: a parameters-only read recognises the
// format; a load reads into the view and makes the picture the dispatch
// commits.
template <class Load>
void ReadWithView(
    TRSStream& stream, TIOParams& params, TRSCodecRequest& request, bool (*recognise)(TRSStream&), Load load)
{
    if (request.ParamsOnly) {
        if (!recognise(stream)) request.Abort();
        return;
    }
    std::unique_ptr<TRastrumVect> temporary;
    TRastrumVect* view = ViewFor(params, temporary, true);
    if (!view || !load(*view, temporary != nullptr)) request.Abort();
}

// A save through the I/O object: the attached object view writes itself.
template <class Save>
void WriteWithView(TIOParams& params, TRSCodecRequest& request, Save save)
{
    std::unique_ptr<TRastrumVect> none;
    TRastrumVect* view = ViewFor(params, none, false);
    if (view)
        save(*view);
    else
        request.Abort();
}

void ReadObjectFile(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    ReadWithView(stream, params, request, RSIsObjectBlock, [&](TRastrumVect& view, bool) {
        if (!view.LoadObjectsFromStream(stream, false) || !ObjectsPicture(view, target)) return false;
        params.SetWidth(target.Width());
        params.SetHeight(target.Height());
        return true;
    });
}

void ReadCombinedFile(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    ReadWithView(stream, params, request, RSIsCombinedStream, [&](TRastrumVect& view, bool temporary) {
        if (!view.LoadFromStreamAll(stream)) return false;
        if (temporary) return MergedLayers(view, target);
        // The dispatch moves the picture it is given into the current layer,
        // which is layer 0 after a load: lend it layer 0's own.
        view.SetCurrentLayer(0, false, false, true);
        if (TRSBitmap* picture = view.Bitmap()) picture->MoveTo(target);
        return true;
    });
}

void WriteObjectFile(TRSStream& stream, TRSBitmap& /*source*/, TIOParams& params, TRSCodecRequest& request)
{
    WriteWithView(params, request, [&](TRastrumVect& view) { view.SaveObjectsToStream(stream, RSVAll); });
}

void WriteCombinedFile(TRSStream& stream, TRSBitmap& /*source*/, TIOParams& params, TRSCodecRequest& request)
{
    WriteWithView(params, request, [&](TRastrumVect& view) { view.SaveToStreamAll(stream, params.RSN_Compression); });
}

std::once_flag gCodecOnce;

void RegisterCodecs()
{
    std::call_once(gCodecOnce, [] {
        RSRegisterCodec(ioRSV, {.Read = ReadObjectFile, .Write = WriteObjectFile, .Recognise = RSIsObjectBlock});
        RSRegisterCodec(ioALL, {.Read = ReadCombinedFile, .Write = WriteCombinedFile, .Recognise = RSIsCombinedStream});
    });
}

const int gCodecStep = RSRegisterInitialization("object stream codecs", [] { RegisterCodecs(); }, {});
// Registered when the gui library loads, as the layer file codec is.
const bool gCodecAtLoad = (RegisterCodecs(), true);

} // namespace

void RSRegisterVectCodecs()
{
    RegisterCodecs();
}

// ---------------------------------------------------------------- the object block

void TRastrumVect::SaveObjectsToStream(TRSStream& stream, int32_t hobj)
{
    LeaveEditing();
    CompactBitmaps();
    std::vector<const TRSVObjectRecord*> records;
    if (hobj == RSVAll) {
        for (int32_t h : FZOrder) records.push_back(FHeap[size_t(h)].get());
    } else {
        records.push_back(&ObjectRecord(hobj));
    }
    std::vector<TRSBitmap*> pictures;
    for (int32_t i = 0; i < FBitmaps.Count(); ++i) pictures.push_back(FBitmaps.Bitmap(i));
    RSWriteObjectBlock(stream, FMeasureScale, pictures, records);
}

bool TRastrumVect::LoadObjectsFromStream(TRSStream& stream, bool merge)
{
    TRSVObjectBlock block;
    if (!ReadAside(*this, stream, block)) return false;
    AdoptObjectBlock(std::move(block), merge);
    return true;
}

void TRastrumVect::AdoptObjectBlock(TRSVObjectBlock&& block, bool merge)
{
    LeaveEditing();
    // The template's picture stays out of the store while the block's slots
    // go in, so that they keep their numbers; it goes back at the end.
    std::unique_ptr<TRSBitmap> templatePicture = FBitmaps.Take(FTemplate.BitmapIndex);
    FTemplate.BitmapIndex = -1;
    struct TPutBack {
        TRastrumVect& V;
        std::unique_ptr<TRSBitmap>& Picture;
        ~TPutBack()
        {
            try {
                if (Picture) V.FTemplate.BitmapIndex = V.FBitmaps.Add(std::move(Picture), true);
            } catch (...) {
                // Out of memory: the template goes without its picture.
            }
        }
    } putBack{*this, templatePicture};
    if (!merge) DiscardAllObjects();
    // Each slot of the block becomes a slot of the store held until the
    // objects take it; merged pictures share an identical one already there.
    const int32_t base = FBitmaps.Count();
    std::vector<int32_t> slot(block.Slots.size(), -1);
    for (size_t i = 0; i < block.Slots.size(); ++i) {
        const int32_t same = merge && block.Slots[i] ? FBitmaps.Find(*block.Slots[i]) : -1;
        slot[i] = same >= 0 && same < base ? same : FBitmaps.AppendHeld(std::move(block.Slots[i]));
    }
    for (TRSVObjectRecord& r : block.Objects) {
        if (r.BitmapIndex >= 0) {
            r.BitmapIndex = slot[size_t(r.BitmapIndex)];
            FBitmaps.AddRef(r.BitmapIndex);
        }
        AdoptObject(std::move(r));
    }
    FBitmaps.DropUnreferenced(base);
    FMeasureScale = block.MeasureScale;
    ObjectsChanged();
}

void TRastrumVect::SaveObjectsToFile(const std::string& fileName)
{
    if (fileName.empty()) return;
    TRSFileStream file(fileName, TRSFileMode::Create);
    SaveObjectsToStream(file, RSVAll);
}

// ---------------------------------------------------------------- the combined stream

void TRastrumVect::SaveToStreamAll(TRSStream& stream, int32_t compression)
{
    LeaveEditing();
    const int64_t start = stream.Position();
    stream.WriteI32(0);
    SaveLayersToStream(stream, compression, false, false, false, false);
    // The object block's stream position goes in front of the layers.
    const int64_t at = stream.Position();
    if (at > INT32_MAX) throw ERSException("Combined stream too large");
    stream.SetPosition(start);
    stream.WriteI32(int32_t(at));
    stream.SetPosition(at);
    SaveObjectsToStream(stream, RSVAll);
}

bool TRastrumVect::LoadFromStreamAll(TRSStream& stream)
{
    // Both blocks must be there before anything changes; the objects are
    // read aside first, so that a failure in either block keeps the view.
    if (!RSIsCombinedStream(stream)) return false;
    const int64_t start = stream.Position();
    const int32_t offset = stream.ReadI32();
    stream.SetPosition(offset);
    TRSVObjectBlock objects;
    if (!ReadAside(*this, stream, objects)) {
        stream.SetPosition(start);
        return false;
    }
    const int64_t end = stream.Position();
    stream.SetPosition(start + 4);
    if (!LoadLayersFromStream(stream, false)) {
        stream.SetPosition(start);
        return false;
    }
    AdoptObjectBlock(std::move(objects), false);
    stream.SetPosition(end);
    return true;
}

void TRastrumVect::SaveToFileAll(const std::string& fileName, int32_t compression)
{
    if (fileName.empty()) return;
    TRSFileStream file(fileName, TRSFileMode::Create);
    SaveToStreamAll(file, compression);
}
