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
    TRSMemoryStream stream;
    RSWriteObjectBlock(stream, FMeasureScale, pictures, records);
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
