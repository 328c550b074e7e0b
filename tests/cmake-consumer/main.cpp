// Uses one thing of each library: a core stream and the gui side's version.
#include <core/stream/rsstream.h>
#include <view/rsguiversion.h>

#include <cstdio>
#include <cstring>

int main()
{
    TRSMemoryStream s;
    s.WriteU32(0x01020304);
    s.SetPosition(0);
    if (s.ReadU32() != 0x01020304u) return 1;
    std::printf("consumer: gui %s\n", RSGuiVersion());
    return std::strlen(RSGuiVersion()) > 0 ? 0 : 1;
}
