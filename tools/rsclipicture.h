// Reading and writing pictures for the rastrum command line: files, standard
// input and output, the settings the tool loads under, and the reasons it
// gives when a file cannot be read or written.
#pragma once

#include "codecs/jpeg/jpegquality.h"
#include "core/stream/rsstream.h"
#include "core/pixels/rsbitmap.h"
#include "io/rastrumio.h"
#include "meta/rsioparams.h"
#include "tools/rscliargs.h"
#include "tools/rscliprogress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rastrumcli {

// The library settings the tool works under, once at start: the pixels stay
// in the file's colours (the profile travels with them), a resolution the file
// does not give stays unknown (below 2 dpi), bit depths are chosen per save.
void InitToolSettings();

// SIGINT and SIGTERM stop the operation under way (a second one ends the
// process at once); Interrupted() tells that one came.
void CatchInterrupts();
bool Interrupted();

// True when a resolution value is one a file gave (the library stores an
// unknown one as the default, which the tool sets to 1).
inline bool KnownDpi(int32_t dpi)
{
    return dpi >= 2;
}

// The name of a file type's registry row ("" for none).
std::string FormatName(int32_t fileType);
// Whether this build reads or writes a file type.
bool CanRead(int32_t fileType);
bool CanWrite(int32_t fileType);
// Why a picture of the detected type (0: none) could not be read.
std::string ReadFailure(int32_t detectedType);
// The whole of standard input.
std::vector<uint8_t> ReadStandardInput();
// Hands bytes read from standard input back: the next ReadStandardInput
// returns them instead of reading (for a caller that looked at them first).
void UnreadStandardInput(std::vector<uint8_t> data);
// Reads an input: standard input into data and through fromStream, a file
// through fromFile. A read that fails (false, or an exception) raises
// TFileError with the reason.
void ReadInput(const TFileSpec& input, std::unique_ptr<TRSMemoryStream>& data,
    const std::function<bool(TRSMemoryStream&)>& fromStream, const std::function<bool(const std::string&)>& fromFile);

// The quality estimate of a JPEG input: from data when it came from standard
// input, else from the file. Unknown when neither can be read.
TRSJpegQuality EstimateJpegQuality(const std::string& file, TRSMemoryStream* data);

// One picture, read with everything it holds, and written out again.
class TPicture {
public:
    TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TRSBitmap& Bitmap() { return *FBitmap; }
    TRastrumIO& IO() { return *FIO; }
    TIOParams& Params() { return FIO->Params(); }

    // Reads frame `index` of the input: native pixel formats, alpha of 32-bit
    // bitmaps, metadata. Raises TFileError.
    void Load(const TFileSpec& input, int32_t index, TProgressBar& bar);
    // What the file said about itself when it was read.
    int32_t SourceType() const { return FSourceType; }
    int32_t SourceBitsPerSample() const { return FSourceBits; }
    int32_t SourceFrames() const { return FSourceFrames; }
    const TRSJpegQuality& SourceQuality() const { return FSourceQuality; }

    // Writes the picture in `type` to a file or, for "-", to standard output.
    // Raises TFileError.
    void Save(const TFileSpec& output, int32_t type, TProgressBar& bar);

private:
    std::unique_ptr<TRSBitmap> FBitmap;
    std::unique_ptr<TRastrumIO> FIO;
    int32_t FSourceType = 0;
    int32_t FSourceBits = 8;
    int32_t FSourceFrames = 1;
    TRSJpegQuality FSourceQuality;
};

} // namespace rastrumcli
