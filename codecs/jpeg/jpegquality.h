// The quality a JPEG file was saved with, estimated from its quantisation
// tables: encoders that follow the IJG scaling of the standard tables give
// the exact setting back; others give the nearest one.
#pragma once

#include <cstdint>

class TRSStream;

struct TRSJpegQuality {
    int32_t Quality = -1; // 1..100; -1 when the stream holds no usable luminance table
    bool Exact = false; // the tables are the IJG tables of that quality
};

// Reads the segments from the start of image at the stream position up to the
// first start of scan. The position is left as found; nothing is raised.
TRSJpegQuality RSJpegEstimateQuality(TRSStream& stream);

// The estimate for given tables in file (zigzag) order; chroma may be null.
TRSJpegQuality RSJpegQualityOfTables(const uint16_t* luma, const uint16_t* chroma);
