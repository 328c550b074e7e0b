// JPEG files through libjpeg-turbo (IJG API): the reader (jpegread.cpp), the
// writer (jpegwrite.cpp), the saver's marker preparation (jpegmarkers.cpp),
// the EXIF orientation (jpegorient.cpp), the recogniser and the registration
// (jpeg.cpp).
//
// libjpeg reports errors through an error manager that longjmps back into
// small phase functions of the binding; those hold no object with a
// destructor, and the stream callbacks turn exceptions into libjpeg errors
// outside their catch blocks. Nothing ends the process: every error sets
// Aborting and the operation returns.
#pragma once

#include "codecs/rscodec.h"

#include <cstdint>
#include <string>

class TRSStream;
class TRSBitmap;
class TIOParams;

// Raised when the plug-in engine is asked for and cannot be had.
class ERSJpegException : public ERSCodecError {
public:
    explicit ERSJpegException(const std::string& message) : ERSCodecError(message) { }
};

// Position of FF D8 FF within 150 bytes of the stream position, or -1; the
// position is left as found.
int64_t RSJpegScan(TRSStream& stream);
// A start of image within 150 bytes of the position.
bool JPEGRecognise(TRSStream& stream);

// Reads a JPEG from the stream position. Of the request: Tables, NativePixelFormat
// (gray files load as rs8g, CMYK/YCCK as rsCMYK; otherwise rs24RGB), MaxRows,
// ReadColorProfile, ApplyColorProfile, InvertCMYK, ReadMetadata, KeepYCbCr,
// ParamsOnly and the JPEG limits. RowsRead: the rows read; -1 when no start of
// image was found. A truncated file aborts and keeps the rows it gave.
void JPEGRead(TRSStream& stream, TRSBitmap& target, TIOParams& params, TRSCodecRequest& request);

// The codec's writer: PrepareJPEGMarkers, then JPEGWriteImage.
void JPEGWrite(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);
// Writes source (never changed) as JPEG with the options of params and the
// segments of params.JPEG_MarkerList as they stand.
void JPEGWriteImage(TRSStream& stream, TRSBitmap& source, TIOParams& params, TRSCodecRequest& request);

// The saver's update of params.JPEG_MarkerList before writing: the Photoshop
// resolution record, IPTC, EXIF, XMP and annotation segments.
void PrepareJPEGMarkers(TIOParams& params);

// Turns the picture (and its alpha plane) upright by an EXIF orientation
// (2..8; other values leave it alone). False when storage could not be had.
bool RSApplyEXIFOrientation(TRSBitmap& bitmap, int32_t orientation);

// Segment signatures.
extern const char* const RSJpegXMPSignature; // "http://ns.adobe.com/xap/1.0/" and a zero byte
extern const char* const RSJpegAnnotSignature; // "RastrumAnnot" and a zero byte
