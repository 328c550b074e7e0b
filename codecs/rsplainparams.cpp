// The parameters of a single picture without resolution.
#include "codecs/rsplainparams.h"

#include "core/base/rssettings.h"
#include "meta/rsioparams.h"

// Overwrites these values whatever params held before, so a caller that knows better ones, such as
// a real resolution, must set them after this call. The sizes and counts are not checked here.
void RSSetPlainPictureParams(TIOParams& params, int32_t width, int32_t height, int32_t bits, int32_t samples)
{
    const TRSGlobalSettings& settings = RSGlobalSettings();
    params.SetWidth(width);
    params.SetHeight(height);
    params.OriginalWidth = width;
    params.OriginalHeight = height;
    params.SetDpiX(settings.DefaultDpiX());
    params.SetDpiY(settings.DefaultDpiY());
    params.SetImageCount(1);
    params.BitsPerSample = bits;
    params.SamplesPerPixel = samples;
}
