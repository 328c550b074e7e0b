// The object block "RSV" and the combined image + objects stream.
//
// Object block: "RSV", a version character ('1' to 'W', written as 'W'), the
// int32 block length (from the first byte of the block to the end of the
// compressed section), the measure scale (a double; an int32 in version '1'),
// N picture slots (an int32 count of the objects that use the slot, then the
// picture when it is positive: PNG, BMP in versions '1' and '2', with zlib
// alpha rows in versions '7' to '<'), and a zlib section holding M object
// records whose fields are gated by the version character's code.
//
// Combined stream: an int32 stream position of the object block, the layer
// block "RASTRUMLAYERS" of every layer, the object block of every object.
//
// The data an extended object writes for itself is stored as an int32 byte
// count and those bytes, so a reader always knows where it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/pixels/rsbitmap.h"
#include "vect/rsvrecord.h"

class TRSStream;
class TRastrumVect;

constexpr uint8_t RSVObjectBlockVersion = 'W';
constexpr uint8_t RSVOldestObjectBlockVersion = '1';
// A kind-0 record may hold at most this many nested records, nested at most this deep.
constexpr int32_t RSVMaxNestedRecords = 100000;
constexpr int RSVMaxNesting = 64;
// The most bytes the compressed section of a block may inflate to.
constexpr int64_t RSVMaxSectionBytes = int64_t(256) << 20;

// A block read aside.
struct TRSVObjectBlock {
    uint8_t Version = RSVObjectBlockVersion;
    double MeasureScale = 1.0;
    // The slot pictures (null for a slot no object uses).
    std::vector<std::unique_ptr<TRSBitmap>> Slots;
    // The records in order; the records a kind-0 record holds follow it.
    // BitmapIndex names a slot of this block, checked to hold a picture.
    std::vector<TRSVObjectRecord> Objects;
};

// Writes a block at the stream position. pictures are the store's pictures (null
// for empty slots); a slot holds its picture only when one of the records
// uses it, with the count of those that do. The records' handles are written
// as their positions in the block.
// writePicture, when given, writes each slot picture in place of
// RSWriteSlotPicture (a writer that keeps what it wrote before, say).
using TRSVSlotPictureWriter = std::function<void(TRSStream& stream, TRSBitmap& picture)>;
void RSWriteObjectBlock(TRSStream& stream, double measureScale, const std::vector<TRSBitmap*>& pictures,
    const std::vector<const TRSVObjectRecord*>& objects, const TRSVSlotPictureWriter& writePicture = {});
// A slot picture as a block holds it: PNG of its colours and alpha.
void RSWriteSlotPicture(TRSStream& stream, TRSBitmap& picture);
// Reads a block at the stream position into block. False, with the position
// restored and block untouched, for another magic or a version outside '1' to
// 'W'. Damaged content raises ERSException "File is corrupt"; a class name
// that is not registered raises "Class <name> not found". Extended objects
// are made with owner. Rulers and angles stored without a font get a copy of
// templateFont (face "Arial", height 12 and 10). The stream is left after the
// block.
bool RSReadObjectBlock(TRSStream& stream, TRSVObjectBlock& block, TRastrumVect* owner, const TRSLogFontW& templateFont);

// Whether an object block starts at the position: "RSV" and a version
// character from '1' to 'W'. The position is restored.
bool RSIsObjectBlock(TRSStream& stream);
// Whether a combined stream starts at the position: an object block position
// that leaves room for the layer block header and the object block magic
// within the stream, a layer block at the position + 4 and an object block
// there. The position is restored; a short stream answers false.
bool RSIsCombinedStream(TRSStream& stream);
