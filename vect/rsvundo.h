// Undo steps of the object view: the objects written as an object block
// into memory before a mouse edit, kept by the view itself or handed to a
// shared undo list the application keeps for the whole program.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class TRSBitmap;

// What an undo step holds.
enum TRSUndoSource : uint8_t {
    rsuUnknown = 0,
    rsuImage,
    rsuSelection,
    rsuObject,
    rsuLayer,
    rsuFullLayer,
    rsuObjectsAndLayers
};

// A shared undo list (the image-processing side of an application) that
// takes the object view's steps with rsumShared.
class TRSVSharedUndo {
public:
    virtual ~TRSVSharedUndo() = default;
    // Stores a step: the object block of every object.
    virtual void SaveUndo(TRSUndoSource source, std::vector<uint8_t> objectBlock) = 0;
    // Drops the newest step of that source again (the edit changed nothing).
    virtual void DiscardLastUndo(TRSUndoSource source) = 0;
};

// The slot pictures the last undo step wrote, encoded: a picture that is
// still the same (by its content hash) is not encoded again.
struct TRSVUndoPictureCache {
    struct TEntry {
        uint64_t Hash = 0;
        std::vector<uint8_t> Bytes;
    };
    std::map<const TRSBitmap*, TEntry> Entries;
};
