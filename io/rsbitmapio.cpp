// Loading and saving of a bitmap through the I/O object.
#include "core/pixels/rsbitmap.h"

#include "meta/rsfileformats.h"
#include "meta/rsioparams.h"
#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"

// The record is built on the first call, and later calls return the same one for as long as
// FIoParams holds it.
TIOParams& TRSBitmap::EnableIOParams()
{
    if (!FIoParams) FIoParams.reset(std::make_unique<TIOParams>(this));
    return *FIoParams.get();
}

// Shared setup for every load and save here. It must run before the I/O call, and FinishIO comes
// after it.
void TRSBitmap::PrepareIO(TRastrumIO& io, TIOParams* params, bool load, int32_t saveType)
{
    // A load needs a pixel format to start from, so a bitmap without one becomes 24-bit RGB. A
    // save leaves the format alone.
    if (load && FFormat == rsNull) ConvertTo(rs24RGB);
    io.SetAttachedBitmap(this);
    if (params) io.Params().Assign(*params);
    io.SetAutoAdjustDPI(RSGlobalSettings().AutoAdjustDPI());
    io.SetWicFastLoading(FFastLoading);
    // The lambda captures this bitmap, which is why FinishIO clears the handler again.
    if (OnProgress) io.OnProgress = [this](void*, int32_t percent) { OnProgress(*this, percent); };
    // A caller's record is taken as it stands, so its depth settings win over the pixel format.
    if (!load && !params) {
        // Bits per sample and samples per pixel from the pixel format, so that
        // the writer keeps its depth (16-bit gray, a palette, alpha).
        RSSaveDepthFromFormat(io.Params(), *this, saveType);
    }
}

void TRSBitmap::FinishIO(TRastrumIO& io, TIOParams* params)
{
    // Hands back what the codec changed. The pointer test avoids assigning the record to itself.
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
    // Refused before a stream is built, so the bitmap stays as it was.
    if (!data || size <= 0) return false;
    TRSReadOnlyMemoryStream stream(data, size_t(size));
    return LoadFromStream(stream, fileType, params);
}

bool TRSBitmap::SaveToFile(const std::string& fileName, TIOParams* params, int32_t fileType)
{
    TRastrumIO io;
    // A type of 1 or more sets the depth directly, otherwise the extension does. With type 0 and
    // "a.png" the depth follows the .png type, while SaveToFile still receives 0.
    PrepareIO(io, params, false, fileType >= 1 ? fileType : SaveTypeNamedByExtension(fileName, false, true));
    io.SaveToFile(fileName, fileType);
    bool ok = !io.Aborting();
    FinishIO(io, params);
    return ok;
}

bool TRSBitmap::SaveToStream(TRSStream& stream, int32_t fileType, TIOParams* params)
{
    TRastrumIO io;
    PrepareIO(io, params, false, fileType);
    io.SaveToStream(stream, fileType);
    bool ok = !io.Aborting();
    FinishIO(io, params);
    return ok;
}

void TRSBitmap::SaveToStreamStored(TRSStream& stream, int32_t code, TIOParams* params)
{
    if (code == -1 || code == -2) {
        SaveRawStored(stream, code);
        return;
    }
    // An image file: its depth follows the pixel format.
    TIOParams local;
    // Working on a copy keeps the caller's record unchanged. The depth fields are overwritten
    // afterwards, because PrepareIO skips its own depth choice once it is given a record.
    if (params) local.Assign(*params);
    if (FFormat == rs1g) {
        local.BitsPerSample = 1, local.SamplesPerPixel = 1;
    } else if (FFormat == rs8g) {
        local.BitsPerSample = 8, local.SamplesPerPixel = 1, local.JPEG_ColorSpace = 1;
    } else {
        local.BitsPerSample = 8, local.SamplesPerPixel = 3, local.JPEG_ColorSpace = 2;
    }
    // There is no return value to report an abort, so it becomes an exception.
    if (!SaveToStream(stream, code, &local))
        throw ERSException("Cannot write the picture as file type " + std::to_string(code));
}

bool TRSBitmap::LoadFromStreamStored(TRSStream& stream, int32_t code, int64_t length, TIOParams* params)
{
    if (code == -1 || code == -2) return LoadRawStored(stream, code, length);
    // Checked before the allocation: a length of 5000 with 1200 bytes remaining throws instead of
    // reserving memory.
    if (length < 0 || length > stream.Remaining())
        throw ERSException("Corrupt stored picture: length " + std::to_string(length));
    // The file is read from its own bytes, so a reader that looks for the end
    // of its data sees where the picture ends.
    std::vector<uint8_t> data(static_cast<size_t>(length));
    stream.ReadBuffer(data.data(), length);
    // Decoding into a separate bitmap keeps the present picture when the load fails. A length of 0
    // also ends in false, through LoadFromBuffer.
    TRSBitmap fresh;
    fresh.SetMemoryLimit(FMemoryLimit);
    TIOParams local;
    if (params) local.Assign(*params);
    if (!fresh.LoadFromBuffer(data.data(), length, code, &local) || fresh.IsEmpty()) return false;
    if (params) params->Assign(local);
    fresh.MoveTo(*this);
    FModified = false;
    return true;
}

namespace {

// TIOParams::LoadFromFileFormat: a temporary I/O object reads the parameters
// only, starting from a copy of the record.
const bool gFileFormatParams = [] {
    TIOParams::FileFormatParamsHook = [](TIOParams& params, TRSStream& stream, int32_t fileType) {
        if (fileType == 0) return false;
        TRastrumIO io;
        // The reader works on a copy, so params changes only on success.
        io.Params().Assign(params);
        if (!io.ParamsFromStream(stream, fileType) || io.Aborting()) return false;
        params.Assign(io.Params());
        return true;
    };
    // The value itself means nothing; the constant exists so that its initialiser runs and
    // installs the hook.
    return true;
}();

} // namespace
