// Loading and saving of a bitmap through the I/O object.
#include "core/pixels/rsbitmap.h"

#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"

TIOParams& TRSBitmap::EnableIOParams()
{
    if (!FIoParams) FIoParams.reset(std::make_unique<TIOParams>(this));
    return *FIoParams.get();
}

void TRSBitmap::PrepareIO(TRastrumIO& io, TIOParams* params, bool load)
{
    if (load && FFormat == rsNull) ConvertTo(rs24RGB);
    io.SetAttachedBitmap(this);
    if (params) io.Params().Assign(*params);
    io.SetAutoAdjustDPI(RSGlobalSettings().AutoAdjustDPI());
    io.SetWicFastLoading(FFastLoading);
    if (OnProgress) io.OnProgress = [this](void*, int32_t percent) { OnProgress(*this, percent); };
    if (!load && !params) {
        // Bits per sample and samples per pixel from the pixel format, so that
        // the writer keeps its depth (16-bit gray, a palette, alpha).
        io.Params().SetPixelFormatInfo(FFormat);
    }
}

void TRSBitmap::FinishIO(TRastrumIO& io, TIOParams* params)
{
    if (params && params != &io.Params()) params->Assign(io.Params());
    io.OnProgress = nullptr;
}

bool TRSBitmap::LoadFromFile(const std::string& fileName, TIOParams* params)
{
    TRastrumIO io;
    PrepareIO(io, params, true);
    io.LoadFromFile(fileName);
    bool ok = !io.Aborting();
    FLastFileName = fileName;
    FLastFileType = io.Params().FileType;
    FinishIO(io, params);
    Changed();
    return ok;
}

bool TRSBitmap::LoadFromStream(TRSStream& stream, int32_t fileType, TIOParams* params)
{
    TRastrumIO io;
    PrepareIO(io, params, true);
    io.LoadFromStream(stream, fileType);
    bool ok = !io.Aborting();
    FinishIO(io, params);
    Changed();
    return ok;
}

bool TRSBitmap::LoadFromBuffer(const void* data, int64_t size, int32_t fileType, TIOParams* params)
{
    if (!data || size <= 0) return false;
    TRSReadOnlyMemoryStream stream(data, size_t(size));
    return LoadFromStream(stream, fileType, params);
}

bool TRSBitmap::SaveToFile(const std::string& fileName, TIOParams* params, int32_t fileType)
{
    TRastrumIO io;
    PrepareIO(io, params, false);
    io.SaveToFile(fileName, fileType);
    bool ok = !io.Aborting();
    FinishIO(io, params);
    return ok;
}

bool TRSBitmap::SaveToStream(TRSStream& stream, int32_t fileType, TIOParams* params)
{
    TRastrumIO io;
    PrepareIO(io, params, false);
    io.SaveToStream(stream, fileType);
    bool ok = !io.Aborting();
    FinishIO(io, params);
    return ok;
}
