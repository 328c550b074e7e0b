// The JPEG 2000 codecs' recognisers and registration.
#include "codecs/jpeg2000/jpeg2000.h"

#include "codecs/rscodec.h"
#include "codecs/rspeek.h"
#include "core/base/rsbytes.h"
#include "meta/rsfileformats.h"

bool RSIsJP2Stream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const auto h = RSPeek<12>(s, keep.Start());
    // The box has a fixed form: its length of 12, its type "jP" padded with two spaces, and CR,
    // LF, 0x87, LF, which a text-mode transfer would damage.
    return RSGetBE32(h.data()) == 12 && RSGetBE32(h.data() + 4) == 0x6A502020 && RSGetBE32(h.data() + 8) == 0x0D0A870A;
}

bool RSIsJ2KStream(TRSStream& s)
{
    TRSPositionKeeper keep(s);
    const auto h = RSPeek<4>(s, keep.Start());
    return RSGetBE16(h.data()) == 0xFF4F && RSGetBE16(h.data() + 2) == 0xFF51;
}

void RSRegisterJPEG2000Codec()
{
    // Both formats register a recogniser alone; their Read, Write and FrameCount entries stay
    // empty.
    RSRegisterCodec(ioJP2, {.Read = {}, .Write = {}, .Recognise = RSIsJP2Stream, .FrameCount = {}});
    RSRegisterCodec(ioJ2K, {.Read = {}, .Write = {}, .Recognise = RSIsJ2KStream, .FrameCount = {}});
}
