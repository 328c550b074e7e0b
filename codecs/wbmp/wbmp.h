// Wireless bitmaps (WBMP). The files carry no signature, so detection does
// not know them; the reader and writer join this folder.
#pragma once
