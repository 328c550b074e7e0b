// The view's layers as one layer block: saving and loading, the layered file
// type through the I/O object, and the layer clipboard format.
#include "view/rastrumview.h"

#include "codecs/rscodec.h"
#include "core/base/rsinit.h"
#include "core/base/rssettings.h"
#include "core/render/rsbitmapresample.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "layers/rsguisettings.h"
#include "layers/rslayerstream.h"
#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "view/rsbitmapqimage.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The bytes of each format go on the clipboard under two names, and the paste functions try the
// MIME name before the plain one. Both names of a pair must therefore stay in step between copying
// and pasting.
const char kLayerMime[] = "application/x-rastrum-layers";
const char kLayerFormatName[] = "RASTRUM LAYER FORMAT";
const char kRawMime[] = "application/x-rastrum-raw";
const char kRawFormatName[] = "RASTRUM RAW FORMAT";

// The array takes its own copy of the stream's memory, so it stays valid after the stream is gone.
QByteArray Bytes(TRSMemoryStream& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.Memory()), qsizetype(s.Size()));
}

// The right and bottom edges of the union of the layers' rectangles.
void LayerUnion(const std::vector<std::unique_ptr<TRSLayer>>& layers, int32_t& width, int32_t& height)
{
    // Starting from 0 keeps the origin inside the union, so a layer at -10 with width 50 counts as
    // 40, and no layers give 0 by 0. Fractional positions are kept until the one rounding at the
    // end.
    double w = 0, h = 0;
    for (const auto& l : layers) {
        w = std::max(w, l->PosX() + l->Width());
        h = std::max(h, l->PosY() + l->Height());
    }
    width = RSRoundSat<int32_t>(w);
    height = RSRoundSat<int32_t>(h);
}

// The layered file type through the I/O object: the view attached to it
// reads or writes its layers; the picture the dispatch commits is layer 0's.
void ReadLayers(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request)
{
    TRastrumIO* io = params.OwnerIO();
    TRastrumView* view = io ? TRastrumView::FromIOView(io->AttachedRastrum()) : nullptr;
    // The view's layers are replaced only on a full read outside the I/O thread, because the load
    // waits for I/O and then repaints the view. In the other cases nothing is loaded, and the
    // request goes on only if there is a view and the stream holds a layer block. A null io gives
    // a null view, so the test of io is never reached with null.
    if (!view || io->IsIOThread() || request.ParamsOnly) {
        if (!view || !RSIsLayerBlock(stream)) request.Abort();
        return;
    }
    if (!view->LoadLayersFromStream(stream, false)) {
        request.Abort();
        return;
    }
    // The dispatch moves the picture it is given into the current layer,
    // which is layer 0 after a load: lend it layer 0's own.
    view->SetCurrentLayer(0, false, false, true);
    if (TRSBitmap* picture = view->Bitmap()) picture->MoveTo(target);
}

// The bitmap handed over by the dispatch is ignored, since the layers come from the view attached
// to the I/O object.
void WriteLayers(TRSStream& stream, TRSBitmap& /*source*/, TIOParams& params, TRSCodecRequest& request)
{
    TRastrumIO* io = params.OwnerIO();
    TRastrumView* view = io ? TRastrumView::FromIOView(io->AttachedRastrum()) : nullptr;
    if (!view || io->IsIOThread()) {
        request.Abort();
        return;
    }
    view->SaveLayersToStream(stream, params.RSN_Compression, false, !params.RSN_IncludeBackground);
}

// Registration is reached from the initialization step, from library load and from
// RSRegisterViewCodecs, in no fixed order, and this flag lets it happen once. Its constructor is
// constexpr, so it is ready before the initializers below run.
std::once_flag gCodecOnce;

void RegisterLayerCodec()
{
    std::call_once(gCodecOnce,
        [] { RSRegisterCodec(ioLayers, {.Read = ReadLayers, .Write = WriteLayers, .Recognise = RSIsLayerBlock}); });
}

const int gCodecStep = RSRegisterInitialization("layer block codec", [] { RegisterLayerCodec(); }, {});
// The gui library registers the codec when it loads, so the format table does
// not change under a running program when its first view is made.
const bool gCodecAtLoad = (RegisterLayerCodec(), true);

// Restores the current layer when the save ends, also by an exception.
struct TKeepCurrent {
    TRastrumView& View;
    int32_t Index;
    ~TKeepCurrent()
    {
        // The index is checked against the present layer count, and a view that already stands on
        // the right layer is left alone.
        if (Index >= 0 && Index < View.LayerCount() && View.CurrentLayer() != Index)
            View.SetCurrentLayer(Index, false, false, false);
    }
};

} // namespace

void RSRegisterViewCodecs()
{
    RegisterLayerCodec();
}

// Offers the bitmap in several formats at once. The raw and image forms follow the settings, while
// PNG is added whenever there is a selection or an alpha channel, whatever the settings say.
void RSCopyBitmapToClipboard(TRSBitmap& bitmap, bool hasSelection)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || bitmap.IsEmpty()) return;
    const TRSClipboardFormats formats = RSGuiSettings().ClipboardCopyFormats();
    auto* data = new QMimeData();
    // The settings value is a bit mask in which the enum value is the bit's position.
    if (formats & (1u << rscfRastrumRaw)) {
        TRSMemoryStream raw;
        bitmap.SaveRawToStream(raw, true);
        data->setData(kRawMime, Bytes(raw));
        data->setData(kRawFormatName, Bytes(raw));
    }
    if (formats & (1u << rscfImage)) data->setImageData(RSBitmapToQImage(bitmap));
    if (hasSelection || bitmap.ExistingAlphaChannel()) {
        TRSMemoryStream png;
        bitmap.SaveToStreamStored(png, ioPNG);
        data->setData("image/png", Bytes(png));
    }
    // The clipboard takes ownership of data, so it must not be deleted here.
    clipboard->setMimeData(data);
}

// Tries the raw format under both names first and falls back to the plain image. Returns false if
// neither gives a picture.
bool RSPasteBitmapFromClipboard(TRSBitmap& bitmap)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) return false;
    for (const char* format : {kRawMime, kRawFormatName}) {
        if (!data->hasFormat(format)) continue;
        const QByteArray bytes = data->data(format);
        try {
            if (bitmap.LoadRawFromMemory(bytes.constData(), bytes.size())) return true;
        } catch (const ERSException&) {
            // Damaged clipboard data of another program: the image may still do.
        }
    }
    if (!data->hasImage()) return false;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return false;
    TRSBitmap picture;
    // The conversion goes into a local picture, so a failure at this step does not touch the
    // caller's bitmap.
    if (!RSAssignQImage(picture, image) || picture.IsEmpty()) return false;
    picture.MoveTo(bitmap);
    return true;
}

// Looks only at the format names, not at the data. A plain image does not count here, though
// PasteLayersFromClipboard would accept one as a new layer.
bool RSClipboardHasLayers()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    return data && (data->hasFormat(kLayerMime) || data->hasFormat(kLayerFormatName));
}

// Collects the layers that pass the filters, in index order, and hands them to RSWriteLayerBlock
// with the size, the description and an optional thumbnail.
void TRastrumView::SaveLayersToStream(TRSStream& stream, int32_t compression, bool selectedOnly, bool skipBackground,
    bool skipImageLayers, bool withThumbnail, const std::function<void(int32_t)>& onProgress)
{
    WaitIO();
    TKeepCurrent keep{*this, FCurrent};
    TRSLayerBlockOptions o;
    o.Compression = compression;
    o.Background = !skipBackground;
    o.OnProgress = onProgress;
    for (int32_t i = 0; i < LayerCount(); ++i) {
        // The options hold plain pointers, and FLayers stays the owner, so the list must not
        // change before the block is written.
        TRSLayer* l = FLayers[size_t(i)].get();
        if (selectedOnly && !l->Selected()) continue;
        // Index 0 is the background, which is left out here even when it is selected.
        if (skipBackground && i == 0) continue;
        if (skipImageLayers && l->Kind() == rslkImage) continue;
        o.Layers.push_back(l);
    }
    // The size covers all layers of the view, also those the filters left out, and the thumbnail
    // below is drawn from the same full set.
    LayerUnion(FLayers, o.Width, o.Height);
    if (FIO) o.Description = FIO->Params().RSN_Description;

    TRSBitmap thumbnail;
    const int32_t size = RSGlobalSettings().ThumbnailSize();
    if (withThumbnail && size >= 1 && o.Width > 0 && o.Height > 0) {
        // The merged picture, drawn without disturbing what the layers
        // remember of their last painting.
        std::vector<TRSRect> drawn;
        for (const auto& l : FLayers) drawn.push_back(l->DrawnRect());
        thumbnail.Allocate(o.Width, o.Height, rs24RGB);
        thumbnail.Fill(double(RSColorToRGB(Background())));
        for (const auto& l : FLayers)
            if (l->Visible()) l->PaintTo(thumbnail, 100.0, 100.0);
        for (size_t i = 0; i < FLayers.size(); ++i) FLayers[i]->SetDrawnRect(drawn[i]);
        const int32_t w = thumbnail.Width(), h = thumbnail.Height();
        int32_t tw = w, th = h;
        // The shorter side is brought down to size: with size 200, 800 by 600 becomes 266 by 200,
        // and 600 by 800 becomes 200 by 266. A narrow 100 by 800 falls to the second branch and
        // becomes 25 by 200. The products are 64-bit so that large sides do not overflow.
        if (w < h && w > size) {
            tw = size, th = int32_t(int64_t(h) * size / w);
        } else if (h > size) {
            th = size, tw = int32_t(int64_t(w) * size / h);
        }
        // Each side at least a pixel; a picture too small afterwards gets none.
        tw = std::max(tw, 1), th = std::max(th, 1);
        if (tw != w || th != h) RSResample(thumbnail, tw, th, RSGlobalSettings().DefaultResampleFilter());
        // The pointer refers to the local bitmap, which is declared outside this block so that it
        // lives until the write below.
        if (thumbnail.Width() >= 5 && thumbnail.Height() > 4) o.Thumbnail = &thumbnail;
    }
    RSWriteLayerBlock(stream, o);
}

// With merge the block's layers are added after the existing ones and the last becomes current.
// Without it they replace the view's layers, and layer 0 becomes current.
bool TRastrumView::LoadLayersFromStream(TRSStream& stream, bool merge, const std::function<void(int32_t)>& onProgress)
{
    WaitIO();
    TRSLayerBlock block;
    // Reading goes into a local block, and FLayers is exchanged only further down, so a false
    // result here returns before that.
    if (!RSReadLayerBlock(stream, block, this, onProgress)) return false;
    const TRSLayerBlockHeader& h = block.Header;
    const bool intoLayer0 = !merge && h.Background && !block.Layers.empty();
    // The casts to TRSImageLayer below rely on this check, which throws before the view's layer
    // list is touched.
    if (intoLayer0 && block.Layers[0]->Kind() != rslkImage) throw ERSException("RSN File has been corrupted");

    // The whole block is in: the view takes it.
    FReadingLayers = true;
    // Clears the flag on every way out, also by an exception, and only after the notifications at
    // the end have run.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FReadingLayers};
    std::vector<std::unique_ptr<TRSLayer>> layers;
    size_t first = 0;
    if (merge) {
        layers = std::move(FLayers);
    } else if (intoLayer0) {
        auto& fresh = static_cast<TRSImageLayer&>(*block.Layers[0]);
        // A background record without pixels keeps the picture it is read over.
        if (!block.HadPixels[0]) fresh.ExchangeBitmap(static_cast<TRSImageLayer&>(*FLayers[0]));
        layers.push_back(std::move(block.Layers[0]));
        first = 1;
    } else {
        // Without a background record the view keeps its own layer 0, and the block's layers are
        // put above it.
        layers.push_back(std::move(FLayers[0]));
    }
    for (size_t i = first; i < block.Layers.size(); ++i) layers.push_back(std::move(block.Layers[i]));
    // Former layers that were not moved into the new list are destroyed here. FSelectedSeen is
    // keyed by layer pointers, so it is cleared and filled again from the new list.
    FLayers = std::move(layers);
    FSelectedSeen.clear();
    for (const auto& l : FLayers) {
        l->SetOwner(this);
        FSelectedSeen[l.get()] = l->Selected();
    }
    // The layers keep the selection they were stored with.
    FCurrent = merge ? LayerCount() - 1 : 0;

    if (FIO) {
        TIOParams& p = FIO->Params();
        p.RSN_Compression = h.Compression;
        p.RSN_Version = h.Version;
        p.RSN_LayerCount = h.LayerCount;
        p.RSN_Description = h.Description;
        int32_t w = h.Width, ht = h.Height;
        // For versions below 7000 the size is taken from layer 0's picture instead of the header,
        // and is 0 by 0 if there is no picture.
        if (h.Version < 7000) {
            TRSBitmap* b = static_cast<TRSImageLayer&>(*FLayers[0]).Bitmap();
            w = b ? b->Width() : 0, ht = b ? b->Height() : 0;
        }
        p.SetWidth(w);
        p.SetHeight(ht);
        p.OriginalWidth = w;
        p.OriginalHeight = ht;
    }
    for (const auto& l : FLayers) l->Invalidate();
    Update();
    ImageChange(3);
    return h.Version > 0;
}

// Puts the selected layers on the clipboard as a layer block, including layer 0 if it is selected.
// The picture from Bitmap() goes along for programs that know only images.
void TRastrumView::CopyLayersToClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    TRSMemoryStream block;
    SaveLayersToStream(block, -2, true, false, false, false);
    auto* data = new QMimeData();
    const QByteArray bytes = Bytes(block);
    data->setData(kLayerMime, bytes);
    data->setData(kLayerFormatName, bytes);
    if (TRSBitmap* picture = Bitmap(); picture && !picture->IsEmpty()) data->setImageData(RSBitmapToQImage(*picture));
    clipboard->setMimeData(data);
}

// Returns the index of the layer that is current after the paste, or -1 if nothing usable was
// found.
int32_t TRastrumView::PasteLayersFromClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) return -1;
    for (const char* format : {kLayerMime, kLayerFormatName}) {
        if (!data->hasFormat(format)) continue;
        const QByteArray bytes = data->data(format);
        TRSReadOnlyMemoryStream in(bytes.constData(), size_t(bytes.size()));
        // Merging leaves the last layer current, so pasting two layers into a view of three
        // returns 4.
        if (LoadLayersFromStream(in, true)) return FCurrent;
    }
    if (!data->hasImage()) return -1;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return -1;
    TRSBitmap picture;
    RSAssignQImage(picture, image);
    if (picture.IsEmpty()) return -1;
    // A plain image becomes a new image layer after the last one.
    return InsertLayer(LayerCount(), rslkImage, true, true, false, true, &picture);
}
