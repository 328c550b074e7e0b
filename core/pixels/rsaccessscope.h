// Sets a bitmap's access mode for the length of a copy and restores it: a
// file-stored source is then only read and a destination only written, so no
// row is read before it is overwritten nor written back needlessly.
#pragma once

#include "core/pixels/rsbitmap.h"

class TRSAccessScope {
public:
    TRSAccessScope(TRSBaseBitmap& bitmap, TRSAccessMode mode) : FBitmap(bitmap), FOld(bitmap.Access())
    {
        bitmap.SetAccess(mode);
    }
    ~TRSAccessScope() { FBitmap.SetAccess(FOld); }
    TRSAccessScope(const TRSAccessScope&) = delete;
    TRSAccessScope& operator=(const TRSAccessScope&) = delete;

private:
    TRSBaseBitmap& FBitmap;
    TRSAccessMode FOld;
};
