/*
 * Runs the PSD codec on bytes held in memory and measures the result against what psd-tools makes
 * of the same file. One side fills a TPSDRead or returns the written bytes. The other runs an
 * embedded Python script, parses the lines it prints and loads the float arrays it leaves in a
 * directory beside the file. The two compare functions then walk bitmap and floats pixel by pixel
 * and describe the first difference as text, so an empty string means agreement. The script's
 * print order and the parser's extraction order form one contract and have to change together.
 */
#include "helper_psd.h"

#include "codecs/psd/psd.h"
#include "codecs/rscodec.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "support/oracle.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

// Prints one DOC line, one LAYER line per top-level layer (name in hex) and
// writes the float arrays beside the file.
const char* const kToolsScript = R"PY(
import sys, numpy as np
from psd_tools import PSDImage
path, out, comp = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
psd = PSDImage.open(path)
m = psd.numpy()
if m.ndim == 2: m = m[:, :, None]
m.astype('<f4').tofile(out + '/merged.f32')
print('DOC', psd.width, psd.height, psd.depth, int(psd.color_mode), psd.channels, m.shape[2])
for i, l in enumerate(psd):
    c = 0
    try:
        a = l.numpy()
        if a is not None:
            if a.ndim == 2: a = a[:, :, None]
            a.astype('<f4').tofile(out + '/L%d.f32' % i)
            c = a.shape[2]
    except Exception:
        c = -1
    mk = (*l.mask.bbox, l.mask.background_color) if l.has_mask() else (0, 0, 0, 0, 0)
    # psd-tools gives characters beyond 16 bits as surrogate pairs.
    name = l.name.encode('utf-16-le', 'surrogatepass').decode('utf-16-le')
    if l.has_mask() and psd.depth == 8:
        np.asarray(l.mask.topil(), dtype=np.float32).__truediv__(255).astype('<f4').tofile(out + '/M%d.f32' % i)
    print('LAYER', *l.bbox, l.opacity, l.blend_mode.value.decode('latin-1').replace(' ', '_'), int(l.visible),
          int(l.has_mask()), *mk, int(l.clipping_layer), c, name.encode('utf-8').hex() or '-')
if comp:
    im = np.asarray(psd.composite(force=True, color=1.0).convert('RGBA'), dtype=np.float32) / 255
    (im[..., :3] * im[..., 3:] + (1 - im[..., 3:])).astype('<f4').tofile(out + '/comp.f32')
)PY";

// The script writes little-endian 32-bit floats, and the bytes are copied as they are, so this
// relies on a little-endian host. Bytes beyond the last whole group of four are dropped.
std::vector<float> ReadFloats(const std::string& path)
{
    const std::vector<uint8_t> b = ReadFileBytes(path);
    std::vector<float> f(b.size() / 4);
    std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

// Names travel as hex because they may hold spaces, which would split them into several words. An
// empty name is sent as "-", since an empty field would shift the parse; "4d75" gives "Mu".
std::string FromHex(const std::string& h)
{
    if (h == "-") return {};
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// A sample of the bitmap in units of its format; channel == colour count is the alpha.
int32_t Sample(TRSBitmap& b, int32_t x, int32_t y, int32_t c, int32_t colours)
{
    // A bitmap without an alpha plane counts as opaque, which lets it match floats whose alpha is
    // 1.0 throughout.
    if (c == colours) {
        TRSBitmap* a = b.ExistingAlphaChannel();
        return a ? a->ScanLine(y)[x] : 255;
    }
    const uint8_t* r = b.ScanLine(y);
    uint16_t w;
    switch (b.PixelFormat()) {
    case rs8g:
    case rs8p:
        // For rs8p this is the palette index itself, not the colour it stands for.
        return r[x];
    case rs16g:
        std::memcpy(&w, r + 2 * x, 2);
        return w;
    case rs24RGB:
        // Pixels lie in memory as blue, green, red, so channel 0 (red) is byte 2 and channel 2
        // (blue) is byte 0. The 48-bit format below keeps red first and needs no reversal.
        return r[3 * x + 2 - c];
    case rsRGB48:
        std::memcpy(&w, r + 6 * x + 2 * c, 2);
        return w;
    case rsCMYK:
        return r[4 * x + c];
    case rs1g:
        // The leftmost pixel is the highest bit: x = 9 reads bit 6 of byte 1. Set bits become 255
        // to fit the scale CompareNative uses.
        return (r[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    default:
        // No real sample is negative, so at tolerance 0 an unhandled format shows up as a
        // difference.
        return -1;
    }
}

} // namespace

// The stream reads straight from the caller's bytes, which have to outlive the call. Failure is
// reported through r.Aborted, so callers check that before they look at the bitmap.
void ReadPSD(const std::vector<uint8_t>& bytes, TPSDRead& r, const TPSDReadOptions& o)
{
    TRSReadOnlyMemoryStream s(bytes.data(), bytes.size());
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.NativePixelFormat = o.Native;
    request.ParamsOnly = o.ParamsOnly;
    // The layer list and PSD_LoadLayers are switched by the same option, so the reader gets a list
    // exactly when it is told to load layers.
    request.Layers = o.Layers ? &r.Layers : nullptr;
    r.Params.PSD_LoadLayers = o.Layers;
    r.Params.PSD_Text = o.Text;
    r.Params.SetGetThumbnail(o.Thumbnail);
    RSRunCodecReader(PSDRead, s, r.Bitmap, r.Params, request);
    r.Aborted = progress.Aborted();
}

void ReadPSDFile(const std::string& path, TPSDRead& r, const TPSDReadOptions& o)
{
    ReadPSD(ReadFileBytes(path), r, o);
}

// The bytes are returned even after an abort; a caller that expects a refusal has to pass aborted
// to see it.
std::vector<uint8_t> WritePSD(TRSBitmap& merged, TIOParams& params, TRSFileLayers* layers, bool* aborted)
{
    TRSMemoryStream ms;
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    request.Layers = layers;
    RSRunCodecWriter(PSDWrite, ms, merged, params, request);
    if (aborted) *aborted = progress.Aborted();
    return ms.TakeData();
}

TTools PsdTools(const std::string& path, bool composite)
{
    TTools t;
    const std::string dir = std::filesystem::path(path).parent_path().string();
    const std::string out = dir + "/tools_" + std::filesystem::path(path).filename().string();
    // Leftovers of an earlier run must go first, because a mask is recognised below by its file
    // existing.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const TRunResult r = RunPython(kToolsScript, {path, out, composite ? "1" : "0"});
    if (!r.Ok()) {
        t.Error = r.Out;
        return t;
    }
    std::istringstream in(r.Out);
    std::string word;
    while (in >> word) {
        if (word == "DOC") {
            in >> t.Width >> t.Height >> t.Depth >> t.Mode >> t.Channels >> t.MergedChannels;
            t.Merged = ReadFloats(out + "/merged.f32");
        } else if (word == "LAYER") {
            TToolsLayer l;
            int visible, mask, clipping;
            std::string name;
            in >> l.Left >> l.Top >> l.Right >> l.Bottom >> l.Opacity >> l.Blend >> visible >> mask >> l.MaskLeft >>
                l.MaskTop >> l.MaskRight >> l.MaskBottom >> l.MaskDefault >> clipping >> l.Channels >> name;
            // The script turned the spaces of a blend key into underscores to keep it one word;
            // "mul_" becomes "mul " again.
            for (char& c : l.Blend)
                if (c == '_') c = ' ';
            l.Visible = visible != 0;
            l.HasMask = mask != 0;
            l.Clipping = clipping != 0;
            l.Name = FromHex(name);
            if (l.Channels > 0)
                l.Pixels = ReadFloats(out + "/L" + std::to_string(t.Layers.size()) + ".f32");
            else if (l.Channels < 0)
                t.LayersOk = false;
            // The layer is not yet in the list, so the list's size is its index and matches the
            // number the script put in the file name.
            const std::string maskFile = out + "/M" + std::to_string(t.Layers.size()) + ".f32";
            if (l.HasMask && std::filesystem::exists(maskFile)) l.MaskPixels = ReadFloats(maskFile);
            t.Layers.push_back(std::move(l));
        }
    }
    if (composite) t.Composite = ReadFloats(out + "/comp.f32");
    // Width stays 0 unless a DOC line was parsed, so output without one does not count as a
    // reading.
    t.Ok = t.Width > 0;
    return t;
}

// Channels past the colours and one alpha are ignored, and a missing alpha in px is simply not
// compared.
std::string CompareNative(TRSBitmap& b, const std::vector<float>& px, int32_t channels, int32_t tolerance)
{
    const int32_t w = b.Width(), h = b.Height();
    if (int64_t(px.size()) != int64_t(w) * h * channels)
        return "size: ours " + std::to_string(w) + "x" + std::to_string(h) + ", theirs " + std::to_string(px.size()) +
            " samples of " + std::to_string(channels);
    const int32_t colours = RSPixelFormatChannelCount(b.PixelFormat());
    const double scale = b.PixelFormat() == rs16g || b.PixelFormat() == rsRGB48 ? 65535.0 : 255.0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < std::min(channels, colours + 1); ++c) {
                const double v = px[(size_t(y) * w + x) * channels + c];
                // The alpha plane holds 8-bit values even beside 16-bit colours, so it has its own
                // scale: 0.5 is expected as 128 in alpha but as 32768 in an rs16g sample.
                const double unit = c == colours ? 255.0 : scale;
                const int32_t want = int32_t(std::lround(v * unit));
                const int32_t got = Sample(b, x, y, c, colours);
                if (std::abs(got - want) > tolerance)
                    return "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) +
                        ": ours " + std::to_string(got) + ", theirs " + std::to_string(want);
            }
    return "";
}

// The channels argument is the stride of px and must be at least 3, since three floats are read
// for each pixel.
std::string CompareRGB(TRSBitmap& b, const std::vector<float>& px, int32_t channels, int32_t tolerance)
{
    if (b.PixelFormat() != rs24RGB) return "not rs24RGB";
    const int32_t w = b.Width(), h = b.Height();
    if (int64_t(px.size()) != int64_t(w) * h * channels) return "size differs";
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t want = int32_t(std::lround(px[(size_t(y) * w + x) * channels + c] * 255.0));
                const int32_t got = b.ScanLine(y)[3 * x + 2 - c];
                if (std::abs(got - want) > tolerance)
                    return "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) +
                        ": ours " + std::to_string(got) + ", theirs " + std::to_string(want);
            }
    return "";
}
