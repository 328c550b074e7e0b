#include "meta/rsiosettings.h"

#include "core/base/rssettings.h"

std::string RSIOWICFileTypes()
{
    return RSGlobalSettings().WICFileTypes();
}
int32_t RSIOPDFPluginFileType()
{
    return RSGlobalSettings().PDFPluginFileType();
}
// No ImageMagick bridge is built for this platform.
bool RSIOImageMagickAvailable()
{
    return false;
}
