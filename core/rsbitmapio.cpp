// Loading and saving of a bitmap through the I/O object.
#include "core/rsbitmap.h"

#include "core/rsioparams.h"
#include "core/rssettings.h"
#include "core/rsstream.h"
#include "io/rastrumio.h"

// Runs each load or save through a TRastrumIO that lives for one call and is attached to this
// bitmap. PrepareIO copies the caller's parameters and this bitmap's settings in, the transfer
// runs, and FinishIO copies the resulting parameters back. The result is false when the transfer
// was aborted; exceptions pass through, and then FinishIO is skipped. The buffer version wraps its
// memory in a stream and goes the stream way.
TIOParams& TRSBitmap::EnableIOParams()
{
    if (!ioParams_) ioParams_.reset(std::make_unique<TIOParams>(this));
    return *ioParams_.get();
}

void TRSBitmap::PrepareIO(TRastrumIO& io, TIOParams* params, bool load)
{
    if (load && format_ == rsNull) ConvertTo(rs24RGB);
    io.SetAttachedBitmap(this);
    if (params) io.Params().Assign(*params);
    io.SetAutoAdjustDPI(RSGlobalSettings().AutoAdjustDPI());
    io.SetWicFastLoading(fastLoading_);
    if (OnProgress) io.OnProgress = [this](void*, int32_t percent) { OnProgress(*this, percent); };
    // A save without parameters describes the samples from the pixel format; a format other than
    // rs1g and rs8g, rs32RGB for example, is written as 3 samples of 8 bits.
    if (!load && !params) {
        // Bits per sample and samples per pixel from the pixel format.
        TIOParams& p = io.Params();
        if (format_ == rs1g) p.BitsPerSample = 1, p.SamplesPerPixel = 1;
        else if (format_ == rs8g) p.BitsPerSample = 8, p.SamplesPerPixel = 1;
        else p.BitsPerSample = 8, p.SamplesPerPixel = 3;
    }
}

void TRSBitmap::FinishIO(TRastrumIO& io, TIOParams* params)
{
    // The caller may have passed the I/O object's own parameters, which need no copying back.
    if (params && params != &io.Params()) params->Assign(io.Params());
    io.OnProgress = nullptr;
}

bool TRSBitmap::LoadFromFile(const std::string& fileName, TIOParams* params)
{
    TRastrumIO io;
    PrepareIO(io, params, true);
    io.LoadFromFile(fileName);
    bool ok = !io.Aborting();
    // The name and type are recorded for an aborted load too.
    lastFileName_ = fileName;
    lastFileType_ = io.Params().FileType;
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
