// Windows icons (ICO) and cursors (CUR). Detection and the entry counts only
// so far: the readers and writers join this folder.
#pragma once

#include <cstdint>

class TRSStream;

// Directory entry counts of an icon / cursor file; -1 when not one. Each
// entry must have a zero fourth byte, a non-zero size and an image offset
// not inside the directory read so far.
int32_t RSIconCount(TRSStream& stream);
int32_t RSCursorCount(TRSStream& stream);
