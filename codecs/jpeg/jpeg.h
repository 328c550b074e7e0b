// JPEG files through libjpeg-turbo (IJG API): the reader, the writer, the
// marker preparation of the saver, the EXIF orientation and thumbnail.
//
// libjpeg reports errors through an error manager that longjmps back into
// small phase functions of the binding; those hold no object with a
// destructor, and the stream callbacks turn exceptions into libjpeg errors
// outside their catch blocks. Nothing ends the process: every error sets
// Aborting and the operation returns.
#pragma once

#include "core/base/rsdefs.h"

#include <cstdint>
#include <string>
#include <vector>

class TRSStream;
class TRSBitmap;
class TIOParams;
struct TRSProgressRec;

// Raised when the plug-in engine is asked for and cannot be had.
class ERSJpegException : public ERSException {
public:
    explicit ERSJpegException(const std::string& message) : ERSException(message) { }
};

// Memory the decoder and encoder may take for their own buffers (coefficient
// arrays of progressive files and the like). A file that needs more fails.
extern int64_t RSJpegMaxMemory;
// Scans a progressive file may have before it is taken as hostile.
extern int32_t RSJpegMaxScans;

// Position of FF D8 FF within 150 bytes of the stream position, or -1; the
// position is left as found.
int64_t RSJpegScan(TRSStream& stream);

// Reads a JPEG from the stream position.
// tables: a stream of abbreviated table data read first (TIFF JPEG tables), or null.
// nativePixelFormat: gray files load as rs8g, CMYK/YCCK as rsCMYK; otherwise rs24RGB.
// maxRows: rows to decode, -1 for all.
// Returns the rows read; -1 when no start of image was found. Failure:
// progress.Abort() (a truncated file keeps the rows it gave in the target).
int32_t ReadJPEGStream(TRSStream& stream, TRSStream* tables, TRSBitmap& target, bool nativePixelFormat, int32_t maxRows,
    bool readColorProfile, bool applyColorProfile, bool invertCMYK, bool readMetadata, bool keepYCbCr, bool paramsOnly,
    TRSProgressRec& progress, TIOParams& params);

// Writes source (never changed) as JPEG with the options of params.
// Failure: progress.Abort().
void WriteJPEGStream(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSProgressRec& progress);

// The saver's update of params.JPEG_MarkerList before writing: the Photoshop
// resolution record, IPTC, EXIF, XMP and annotation segments.
void PrepareJPEGMarkers(TIOParams& params);

// Turns the picture (and its alpha plane) upright by an EXIF orientation
// (2..8; other values leave it alone). False when storage could not be had.
bool RSApplyEXIFOrientation(TRSBitmap& bitmap, int32_t orientation);

// Segment signatures.
extern const char* const RSJpegXMPSignature; // "http://ns.adobe.com/xap/1.0/" and a zero byte
extern const char* const RSJpegAnnotSignature; // "RastrumAnnot" and a zero byte
