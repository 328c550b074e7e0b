// TRastrumVect: undo steps of the objects. A step is the object block of
// every object, as the object stream writes it, held in memory.
#include "vect/rsvundo.h"

#include <algorithm>

#include "core/stream/rsstream.h"
#include "vect/rsvect.h"
#include "vect/rsvstream.h"

void TRastrumVect::SetObjUndoLimit(int32_t v)
{
    if (FObjUndoLimit == v) return;
    FObjUndoLimit = v;
    while (!FUndoSteps.empty() && int64_t(FUndoSteps.size()) > std::max(0, v)) FUndoSteps.pop_front();
}

bool TRastrumVect::StoreUndoStep()
{
    LeaveEditing();
    if (FObjUndoMode == rsumSeparated && FObjUndoLimit <= 0) return false;
    if (FObjUndoMode == rsumShared && !FSharedUndo) return false;
    // The store as it is: a step must not renumber the pictures the objects use.
    std::vector<const TRSVObjectRecord*> records;
    records.reserve(FZOrder.size());
    for (int32_t h : FZOrder) records.push_back(FHeap[size_t(h)].get());
    std::vector<TRSBitmap*> pictures;
    for (int32_t i = 0; i < FBitmaps.Count(); ++i) pictures.push_back(FBitmaps.Bitmap(i));
    // Pictures seldom change between two steps: their encoded bytes are kept.
    std::map<const TRSBitmap*, TRSVUndoPictureCache::TEntry> kept;
    auto writePicture = [&](TRSStream& out, TRSBitmap& picture) {
        const uint64_t hash = TRSVBitmapStore::PictureHash(picture);
        TRSVUndoPictureCache::TEntry entry;
        const auto it = FUndoPictures.Entries.find(&picture);
        if (it != FUndoPictures.Entries.end() && it->second.Hash == hash && !it->second.Bytes.empty()) {
            entry = std::move(it->second);
        } else {
            TRSMemoryStream encoded;
            RSWriteSlotPicture(encoded, picture);
            entry.Hash = hash;
            entry.Bytes = encoded.TakeData();
        }
        out.WriteBuffer(entry.Bytes.data(), int64_t(entry.Bytes.size()));
        kept[&picture] = std::move(entry);
    };
    // Room for the pictures written last time and the records, so that the
    // stream does not grow by copying.
    size_t room = 65536 + records.size() * 512;
    for (const auto& e : FUndoPictures.Entries) room += e.second.Bytes.size();
    std::vector<uint8_t> memory;
    memory.reserve(room);
    TRSMemoryStream stream(std::move(memory));
    RSWriteObjectBlock(stream, FMeasureScale, pictures, records, writePicture);
    FUndoPictures.Entries = std::move(kept);
    if (FObjUndoMode == rsumShared) {
        FSharedUndo->SaveUndo(rsuObject, stream.TakeData());
        return true;
    }
    FUndoDropped.clear();
    while (int64_t(FUndoSteps.size()) >= FObjUndoLimit) {
        FUndoDropped.push_back(std::move(FUndoSteps.front()));
        FUndoSteps.pop_front();
    }
    FUndoSteps.push_back(stream.TakeData());
    if (OnSaveUndo) OnSaveUndo(this, rsuObject);
    return true;
}

void TRastrumVect::ObjSaveUndo()
{
    FUndoPending = false;
    StoreUndoStep();
    FUndoDropped.clear();
}

bool TRastrumVect::ObjUndo()
{
    FUndoPending = false;
    if (FUndoSteps.empty()) return false;
    LeaveEditing();
    // Read aside first: a step that cannot be read (a class no longer
    // registered) raises and leaves the objects and the step as they are.
    TRSMemoryStream stream(FUndoSteps.back().data(), FUndoSteps.back().size());
    TRSVObjectBlock block;
    if (!RSReadObjectBlock(stream, block, this, ObjFont(RSVTemplate))) return false;
    FUndoSteps.pop_back();
    AdoptObjectBlock(std::move(block), false);
    return true;
}

void TRastrumVect::ObjClearUndo()
{
    FUndoSteps.clear();
    FUndoDropped.clear();
    FUndoPictures.Entries.clear();
    FUndoPending = false;
}

void TRastrumVect::BeginUndoStep()
{
    FUndoPending = FObjAutoUndo && StoreUndoStep();
    FUndoVersion = FObjectsVersion;
}

void TRastrumVect::EndUndoStep()
{
    if (!FUndoPending) return;
    FUndoPending = false;
    // An editor left open changes the text later: the step stays.
    if (FObjectsVersion == FUndoVersion && FEditedObject < 0) {
        // Nothing changed: the step goes again, and the steps it pushed out come back.
        if (FObjUndoMode == rsumShared) {
            if (FSharedUndo) FSharedUndo->DiscardLastUndo(rsuObject);
        } else if (!FUndoSteps.empty()) {
            FUndoSteps.pop_back();
            while (!FUndoDropped.empty()) {
                FUndoSteps.push_front(std::move(FUndoDropped.back()));
                FUndoDropped.pop_back();
            }
        }
    }
    FUndoDropped.clear();
}
