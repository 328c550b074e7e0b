// The records vector objects carry in streams, on arbitrary bytes: memo
// character formats (280 bytes each) and a wide font record (92 bytes) read
// back must write the same bytes again, and a memo laid out and drawn with
// them and the text that follows must stay within its arrays and its picture.
//
// Input: one byte of settings (zoom, plain text, alignment, box width), one
// byte with the number of formats, the formats, the font record, then the
// text as UTF-16 code units, each followed by its format index byte.
//
// Text layout needs a font database: the target runs on Qt's offscreen platform.
#include "vect/rsvmemolayout.h"
#include "vect/rsvrecord.h"
#include "layers/rscanvas.h"

#include "fuzzqt.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 15) return 0;
    const uint8_t settings = data[0];
    const size_t count = data[1] % 8;
    size_t pos = 2;
    std::vector<TRSVCharFormat> formats;
    for (size_t i = 0; i < count && pos + TRSVCharFormat::Size <= size; ++i, pos += TRSVCharFormat::Size) {
        formats.push_back(TRSVCharFormat::FromBytes(data + pos));
        uint8_t again[TRSVCharFormat::Size];
        formats.back().ToBytes(again);
        if (std::memcmp(again, data + pos, TRSVCharFormat::Size) != 0) abort();
    }
    TRSVMemoStyle style;
    if (pos + TRSLogFontW::Size <= size) {
        style.Font = TRSLogFontW::FromBytes(data + pos);
        uint8_t once[TRSLogFontW::Size], twice[TRSLogFontW::Size];
        style.Font.ToBytes(once);
        TRSLogFontW::FromBytes(once).ToBytes(twice);
        if (std::memcmp(once, twice, TRSLogFontW::Size) != 0) abort();
        pos += TRSLogFontW::Size;
    }
    std::u16string text;
    std::vector<int32_t> indexes;
    for (; pos + 3 <= size && text.size() < 2000; pos += 3) {
        text.push_back(char16_t(data[pos] | data[pos + 1] << 8));
        indexes.push_back(formats.empty() ? 0 : data[pos + 2] % int32_t(formats.size()));
    }
    style.PlainText = formats.empty() || (settings & 1);
    style.Alignment = (settings >> 1) & 3;
    style.BrushStyle = (settings & 8) ? bsSolid : bsClear;
    style.MarginLeft = (settings & 16) ? 12.5 : 0;
    const double zoom = (settings & 32) ? 2.5 : (settings & 64) ? 0.3 : 1.0;
    const int32_t width = (settings & 128) ? 40 : 150;
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    TRSVMemoLayout layout;
    layout.CaretIndex = int32_t(text.size() / 2);
    {
        TRSCanvas canvas(image, true, true);
        layout.Draw(&canvas, 3, 4, width, 100, zoom, text, indexes, formats, style);
    }
    if (layout.Left.size() != text.size() || layout.Top.size() != text.size()) abort();
    return 0;
}
