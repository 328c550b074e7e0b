// Mirroring and turning of TRSBitmap. Quarter turns and flips move pixel
// bytes exactly; other angles resample by inverse mapping. Every loop reaches
// rows through ScanLine / ScanLineLock, so file-stored pictures work too: a
// quarter turn into file storage fills bands of locked destination rows while
// it reads the source a block of rows at a time; a resampled turn keeps every
// source row locked, since its taps reach anywhere in the source.
#include "core/pixels/rsbitmap.h"

#include "core/base/rsbytes.h"
#include "core/pixels/rsaccessscope.h"
#include "core/base/rsnumeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace {

inline bool GetBit(const uint8_t* row, int64_t x)
{
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void SetBit(uint8_t* row, int64_t x, bool on)
{
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= uint8_t(~m);
}

// Swaps whole B-byte pixels from both ends inward, keeping the byte order inside each pixel. The
// middle pixel of an odd width stays put, and a width of 0 or 1 does nothing.
template <int B>
void ReverseBytes(uint8_t* row, int32_t width)
{
    uint8_t t[B];
    for (int32_t i = 0, j = width - 1; i < j; ++i, --j) {
        std::memcpy(t, row + int64_t(i) * B, B);
        std::memcpy(row + int64_t(i) * B, row + int64_t(j) * B, B);
        std::memcpy(row + int64_t(j) * B, t, B);
    }
}

void ReverseRow(uint8_t* row, int32_t width, int32_t bitCount, std::vector<uint8_t>& scratch)
{
    switch (bitCount) {
    case 1: {
        // Bits are read from a copy, because writing in place would overwrite those still to be
        // read from the other half. The caller owns the scratch vector, so its storage is reused
        // from row to row.
        scratch.assign(row, row + (width + 7) / 8);
        for (int32_t x = 0; x < width; ++x) SetBit(row, x, GetBit(scratch.data(), width - 1 - x));
        break;
    }
    case 8:
        std::reverse(row, row + width);
        break;
    case 16:
        ReverseBytes<2>(row, width);
        break;
    case 24:
        ReverseBytes<3>(row, width);
        break;
    case 32:
        ReverseBytes<4>(row, width);
        break;
    case 48:
        ReverseBytes<6>(row, width);
        break;
    default:
        break;
    }
}

// Mirrors one plane in place. Flip calls it separately for the picture and for its alpha plane, so
// each uses its own size and bit count.
void FlipPlane(TRSBitmap& b, TRSBitmap::TRSFlipDirection direction)
{
    const int32_t w = b.Width(), h = b.Height();
    if (direction == TRSBitmap::fdHorizontal) {
        std::vector<uint8_t> scratch;
        for (int32_t y = 0; y < h; ++y) ReverseRow(b.ScanLine(y), w, b.BitCount(), scratch);
        return;
    }
    const size_t len = size_t(b.RowLen());
    std::vector<uint8_t> t(len);
    for (int32_t y = 0, z = h - 1; y < z; ++y, --z) {
        // Both rows are locked because both pointers are in use at once during the swap. With an
        // odd height the middle row is never touched.
        uint8_t* p = b.ScanLineLock(y);
        uint8_t* q = b.ScanLineLock(z);
        std::memcpy(t.data(), p, len);
        std::memcpy(p, q, len);
        std::memcpy(q, t.data(), len);
        b.ScanLineUnlock(z);
        b.ScanLineUnlock(y);
    }
}

// dst (already h x w, the format of src) receives src turned a quarter:
// counter-clockwise, source column w - 1 - y' becomes destination row y' and
// source row x' its column x'; clockwise, column y' becomes row y' and source
// row h - 1 - x' its column x'.
void TurnQuarter(TRSBitmap& src, TRSBitmap& dst, bool ccw)
{
    const int32_t sw = src.Width(), sh = src.Height();
    const int32_t dh = dst.Height();
    const int32_t bits = src.BitCount();
    const int64_t bytes = bits / 8;
    TRSAccessScope readOnly(src, rsaRead), writeOnly(dst, rsaWrite);
    // Destination rows in file storage are filled in bands of about 64 MB.
    int32_t band = dh;
    // A band is at least one row, so the loop always advances: rows of 1 MB give bands of 64.
    // Other destinations are handled as a single band.
    if (dst.Location() == rsFile)
        band = int32_t(std::clamp<int64_t>((int64_t(64) << 20) / std::max<int64_t>(1, dst.RowLen()), 1, dh));
    // Source rows are locked at most this many at a time. Each band walks the whole source again,
    // so the number of bands is also the number of passes over it.
    constexpr int32_t kBlock = 64;
    std::vector<uint8_t*> drows(static_cast<size_t>(band));
    std::vector<const uint8_t*> srows(kBlock);
    for (int32_t y0 = 0; y0 < dh; y0 += band) {
        const int32_t y1 = std::min(dh, y0 + band);
        for (int32_t y = y0; y < y1; ++y) {
            drows[size_t(y - y0)] = dst.ScanLineLock(y);
            // Clears the padding after the last pixel too, since the loops below write pixels
            // only.
            std::memset(drows[size_t(y - y0)], 0, size_t(dst.RowLen()));
        }
        for (int32_t r0 = 0; r0 < sh; r0 += kBlock) {
            const int32_t r1 = std::min(sh, r0 + kBlock);
            for (int32_t r = r0; r < r1; ++r) srows[size_t(r - r0)] = src.ScanLineLock(r);
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t* d = drows[size_t(y - y0)];
                // For a source 4 wide and 3 high, destination pixel (0, 0) comes from column 3,
                // row 0 when turning counter-clockwise, and from column 0, row 2 when turning
                // clockwise.
                const int64_t sx = ccw ? sw - 1 - y : y;
                for (int32_t r = r0; r < r1; ++r) {
                    const uint8_t* s = srows[size_t(r - r0)];
                    const int64_t dx = ccw ? r : sh - 1 - r;
                    // One-bit pixels have bytes = 0 and cannot be copied with memcpy, so they move
                    // bit by bit.
                    if (bits == 1)
                        SetBit(d, dx, GetBit(s, sx));
                    else
                        std::memcpy(d + dx * bytes, s + sx * bytes, size_t(bytes));
                }
            }
            for (int32_t r = r0; r < r1; ++r) src.ScanLineUnlock(r);
        }
        for (int32_t y = y0; y < y1; ++y) dst.ScanLineUnlock(y);
    }
}

// ---------------------------------------------------------------- resampled turns

// Channels of a pixel as doubles, read and written in the pixel format.
struct TChannels {
    // Channels the format does not have stay zero.
    double v[4] = {0, 0, 0, 0};
};

int32_t ChannelsOf(TRSPixelFormat f)
{
    return RSPixelFormatChannelCount(f);
}

TChannels ReadPixel(TRSPixelFormat f, const uint8_t* row, int64_t x)
{
    TChannels c;
    switch (f) {
    case rs16g:
        c.v[0] = RSGetLE16(row + 2 * x);
        break;
    case rsRGB48:
        for (int i = 0; i < 3; ++i) c.v[i] = RSGetLE16(row + 6 * x + 2 * i);
        break;
    case rs32f: {
        float v;
        std::memcpy(&v, row + 4 * x, 4);
        // A NaN or infinity would spread through the weighted sum to every pixel whose taps touch
        // it, so it counts as 0 when blending.
        c.v[0] = std::isfinite(v) ? v : 0.0;
        break;
    }
    case rsCIELab:
        c.v[0] = row[3 * x];
        // The second and third Lab bytes are signed. Blending them as unsigned would treat -1 and
        // 1 as 255 and 1 and average them to 128 instead of 0.
        c.v[1] = int8_t(row[3 * x + 1]);
        c.v[2] = int8_t(row[3 * x + 2]);
        break;
    default: {
        // The remaining formats are taken as one byte per channel. TurnResampled keeps rs1g and
        // rs8p away from here, as their pixels are not blended.
        const int32_t n = ChannelsOf(f);
        for (int i = 0; i < n; ++i) c.v[i] = row[n * x + i];
        break;
    }
    }
    return c;
}

void WritePixel(TRSPixelFormat f, uint8_t* row, int64_t x, const TChannels& c)
{
    // Clamping is needed because cubic weights can be negative, so a blend may overshoot: 270 is
    // stored as 255 and -12 as 0.
    auto u8 = [](double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); };
    switch (f) {
    case rs16g:
        RSPutLE16(row + 2 * x, uint16_t(std::clamp(std::nearbyint(c.v[0]), 0.0, 65535.0)));
        break;
    case rsRGB48:
        for (int i = 0; i < 3; ++i)
            RSPutLE16(row + 6 * x + 2 * i, uint16_t(std::clamp(std::nearbyint(c.v[i]), 0.0, 65535.0)));
        break;
    case rs32f: {
        // Float samples are stored without rounding or clamping, so cubic overshoot stays in the
        // result.
        const float v = float(c.v[0]);
        std::memcpy(row + 4 * x, &v, 4);
        break;
    }
    case rsCIELab:
        row[3 * x] = u8(c.v[0]);
        row[3 * x + 1] = uint8_t(int8_t(std::clamp(std::nearbyint(c.v[1]), -128.0, 127.0)));
        row[3 * x + 2] = uint8_t(int8_t(std::clamp(std::nearbyint(c.v[2]), -128.0, 127.0)));
        break;
    default: {
        const int32_t n = ChannelsOf(f);
        for (int i = 0; i < n; ++i) row[n * x + i] = u8(c.v[i]);
        break;
    }
    }
}

// Catmull-Rom weights of the four samples around a position with fraction t.
void CubicWeights(double t, double w[4])
{
    const double t2 = t * t, t3 = t2 * t;
    // The weights add up to 1. At t = 0 they are 0, 1, 0, 0, which returns the sample itself; at t
    // = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// One source plane for the inverse mapping: every row locked for random
// access; positions outside give the outside value. With renormalise the
// outside taps are left out of the weighted sum instead (transparent corners
// must not pull colours toward black).
class TTurnSource {
public:
    TTurnSource(TRSBitmap& b, TChannels outside, bool renormalise)
        : FBitmap(b), FFormat(b.PixelFormat()), FW(b.Width()), FH(b.Height()), FOutside(outside),
          FRenormalise(renormalise), FRows(size_t(b.Height()))
    {
        // The row pointers are held for the object's whole life, so the bitmap must outlive it and
        // keep its size. The destructor releases each lock taken here.
        for (int32_t y = 0; y < FH; ++y) FRows[size_t(y)] = b.ScanLineLock(y);
    }
    ~TTurnSource()
    {
        for (int32_t y = 0; y < FH; ++y) FBitmap.ScanLineUnlock(y);
    }
    // A copy would unlock the same rows a second time.
    TTurnSource(const TTurnSource&) = delete;
    TTurnSource& operator=(const TTurnSource&) = delete;

    bool Inside(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < FW && y < FH; }
    const uint8_t* Row(int64_t y) const { return FRows[size_t(y)]; }

    // The raw pixel nearest to (x, y), or null outside.
    const uint8_t* Nearest(double x, double y, int64_t& ix) const
    {
        // Whole coordinates are pixel centres, so pixel 0 covers -0.5 up to but not including 0.5.
        // ix is set even when the result is null, and must not be used then.
        ix = int64_t(std::floor(x + 0.5));
        const int64_t iy = int64_t(std::floor(y + 0.5));
        return Inside(ix, iy) ? Row(iy) : nullptr;
    }

    // Blends taps x taps pixels around the position: 1 is the nearest pixel, 2 is bilinear, 4 is
    // cubic. The result is neither rounded nor clamped; WritePixel does that.
    TChannels Sample(double x, double y, int taps) const
    {
        const int32_t n = std::max(1, ChannelsOf(FFormat));
        if (taps == 1) {
            int64_t ix;
            const uint8_t* row = Nearest(x, y, ix);
            return row ? ReadPixel(FFormat, row, ix) : FOutside;
        }
        const double fx = std::floor(x), fy = std::floor(y);
        // The cubic window begins one pixel earlier: x = 5.3 uses columns 4 to 7 with four taps
        // and columns 5 and 6 with two.
        const int64_t x0 = int64_t(fx) - (taps == 4 ? 1 : 0), y0 = int64_t(fy) - (taps == 4 ? 1 : 0);
        double wx[4], wy[4];
        if (taps == 4) {
            CubicWeights(x - fx, wx);
            CubicWeights(y - fy, wy);
        } else {
            wx[0] = 1.0 - (x - fx), wx[1] = x - fx;
            wy[0] = 1.0 - (y - fy), wy[1] = y - fy;
        }
        TChannels sum;
        double weight = 0;
        for (int j = 0; j < taps; ++j) {
            for (int i = 0; i < taps; ++i) {
                const double w = wx[i] * wy[j];
                if (w == 0) continue;
                const int64_t sx = x0 + i, sy = y0 + j;
                const bool in = Inside(sx, sy);
                // Skipping before the weight is added lets weight hold the share of the taps that
                // lie inside.
                if (!in && FRenormalise) continue;
                const TChannels c = in ? ReadPixel(FFormat, Row(sy), sx) : FOutside;
                for (int k = 0; k < n; ++k) sum.v[k] += w * c.v[k];
                weight += w;
            }
        }
        if (FRenormalise && weight != 1.0) {
            // The weight is 0 when no tap is inside, and negative cubic weights can bring it near
            // or below zero. Dividing would then fail or blow up the colours, so the nearest pixel
            // is used instead.
            if (weight <= 1e-6) {
                int64_t ix;
                const uint8_t* row = Nearest(x, y, ix);
                return row ? ReadPixel(FFormat, row, ix) : FOutside;
            }
            // Example with two taps at x = -0.25 on a whole row: column -1 has weight 0.25 and is
            // skipped, column 0 has 0.75. Dividing by 0.75 restores the full colour of column 0.
            for (int k = 0; k < n; ++k) sum.v[k] /= weight;
        }
        return sum;
    }

private:
    TRSBitmap& FBitmap;
    TRSPixelFormat FFormat;
    int32_t FW, FH;
    TChannels FOutside;
    bool FRenormalise;
    std::vector<uint8_t*> FRows;
};

// The inverse mapping of a turn by an angle whose cosine and sine are c and s:
// destination pixel centres to source positions (rows counted downward).
struct TTurnMap {
    // Cosine and sine of the angle, then the centres of the destination and the source, measured
    // from the picture's corner and not from a pixel centre.
    double c, s;
    double dcx, dcy, scx, scy;
    void Source(int32_t x, int32_t y, double& sx, double& sy) const
    {
        // Adding 0.5 moves from pixel index to pixel centre, and the 0.5 taken off below moves
        // back. With c = 0, s = 1, a 4 x 3 source and a 3 x 4 destination, pixel (0, 0) has dx =
        // -1, dy = -1.5 and maps to (3, 0), the same as TurnQuarter counter-clockwise.
        const double dx = x + 0.5 - dcx, dy = y + 0.5 - dcy;
        sx = c * dx - s * dy + scx - 0.5;
        sy = s * dx + c * dy + scy - 0.5;
    }
};

// Fills dst (allocated, same format as src) from src through the mapping.
void TurnResampled(
    TRSBitmap& src, TRSBitmap& dst, const TTurnMap& map, int taps, const uint8_t* outsidePixel, bool renormalise)
{
    const TRSPixelFormat f = src.PixelFormat();
    // A palette index is not an intensity, so averaging two could select an unrelated colour, and
    // one bit cannot hold a blend. These formats take the nearest pixel whatever taps says, and
    // outside is not used for them.
    const bool raw = f == rs1g || f == rs8p;
    TChannels outside = raw ? TChannels{} : ReadPixel(f, outsidePixel, 0);
    TRSAccessScope readOnly(src, rsaRead);
    // Declared after readOnly, so its destructor unlocks the rows before that access scope ends.
    TTurnSource source(src, outside, renormalise);
    TRSAccessScope writeOnly(dst, rsaWrite);
    const int64_t bytes = src.BitCount() / 8;
    for (int32_t y = 0; y < dst.Height(); ++y) {
        uint8_t* d = dst.ScanLine(y);
        std::memset(d, 0, size_t(dst.RowLen()));
        for (int32_t x = 0; x < dst.Width(); ++x) {
            double sx, sy;
            map.Source(x, y, sx, sy);
            if (raw) {
                int64_t ix;
                const uint8_t* row = source.Nearest(sx, sy, ix);
                if (f == rs1g)
                    SetBit(d, x, row ? GetBit(row, ix) : GetBit(outsidePixel, 0));
                else
                    d[x] = row ? row[ix] : outsidePixel[0];
                continue;
            }
            if (taps == 1) {
                int64_t ix;
                const uint8_t* row = source.Nearest(sx, sy, ix);
                // With one tap the pixel bytes are copied unchanged, so even a NaN sample
                // survives. outsidePixel must hold one whole pixel in the format of src.
                std::memcpy(d + x * bytes, row ? row + ix * bytes : outsidePixel, size_t(bytes));
                continue;
            }
            WritePixel(f, d, x, source.Sample(sx, sy, taps));
        }
    }
}

} // namespace

void TRSBitmap::Flip(TRSFlipDirection direction)
{
    if (IsEmpty() || IsVirtual()) return;
    FlipPlane(*this, direction);
    // An alpha plane has to be mirrored the same way, or transparency would no longer match the
    // pixels.
    if (TRSBitmap* a = ExistingAlphaChannel()) FlipPlane(*a, direction);
    Changed();
}

// Turns the picture counter-clockwise by angle in degrees. Returns true when there is nothing to
// turn, and false for a non-finite angle or a failed allocation. Except for half turns, which work
// in place, the result is built in a separate bitmap and moved in at the end, so a false return
// leaves the picture as it was.
bool TRSBitmap::Rotate(double angle, uint8_t quality, TColor background)
{
    if (IsEmpty() || IsVirtual()) return true;
    if (!std::isfinite(angle)) return false;
    // Brings the angle into one full circle: -90 becomes 270 and 450 becomes 90.
    double a = std::fmod(angle, 360.0);
    if (a < 0) a += 360.0;
    const double quarters = a / 90.0;
    const double nearest = std::nearbyint(quarters);
    const bool exact = std::fabs(quarters - nearest) < 1e-9;
    // The remainder handles angles just below 360, where nearest is 4 and must count as no turn.
    // -1 marks an angle that needs resampling.
    const int32_t turns = exact ? int32_t(nearest) % 4 : -1;
    if (turns == 0) return true;
    // Mirroring both ways equals a half turn and needs no second bitmap. Flip also takes care of
    // the alpha plane.
    if (turns == 2) {
        Flip(fdHorizontal);
        Flip(fdVertical);
        return true;
    }

    const int32_t w = Width(), h = Height();
    int32_t nw = h, nh = w;
    TTurnMap map{};
    if (turns < 0) {
        const double rad = a * std::numbers::pi / 180.0;
        map.c = std::cos(rad);
        map.s = std::sin(rad);
        // The size of the box around the turned picture: 100 x 50 at 30 degrees gives about 111.6
        // x 93.3, so the result is 112 x 94.
        const double fw = std::fabs(w * map.c) + std::fabs(h * map.s);
        const double fh = std::fabs(w * map.s) + std::fabs(h * map.c);
        // Taking off 1e-7 keeps rounding noise from adding an empty column: 112.00000001 stays
        // 112. The same holds for the height below.
        nw = std::max(1, RSTruncSat(std::ceil(fw - 1e-7)));
        nh = std::max(1, RSTruncSat(std::ceil(fh - 1e-7)));
        map.dcx = nw / 2.0, map.dcy = nh / 2.0, map.scx = w / 2.0, map.scy = h / 2.0;
    }

    TRSBitmap turned;
    // The limit and the row alignment are set before Allocate so that they apply to the new rows.
    turned.SetMemoryLimit(MemoryLimit());
    turned.SetRowAlignment(RowAlignment());
    if (!turned.Allocate(nw, nh, PixelFormat())) return false;
    turned.SetPalette(Palette());
    turned.SetPaletteUsed(PaletteUsed());
    turned.InputICCProfile().Assign(InputICCProfile());

    TRSBitmap* alpha = ExistingAlphaChannel();
    std::unique_ptr<TRSBitmap> plane;
    if (turns > 0) {
        // One quarter is counter-clockwise; three quarters are done as one clockwise turn.
        TurnQuarter(*this, turned, turns == 1);
        turned.SetFull(Full());
        if (alpha) {
            plane = std::make_unique<TRSBitmap>();
            plane->SetMemoryLimit(MemoryLimit());
            if (!plane->Allocate(nw, nh, rs8g)) return false;
            TurnQuarter(*alpha, *plane, turns == 1);
            plane->SetFull(alpha->Full());
        }
    } else {
        // Quality 0 takes the nearest pixel and 3 is cubic; any other value is bilinear.
        const int taps = quality == 0 ? 1 : quality == 3 ? 4 : 2;
        const bool transparent = background == clNone;
        // The corner colour in this format, from a one-pixel picture.
        TRSBitmap corner(1, 1, PixelFormat());
        corner.SetPalette(Palette());
        // With a transparent background the corner pixel stays all zero bytes, and the alpha plane
        // made below hides it.
        std::memset(corner.ScanLine(0), 0, size_t(corner.RowLen()));
        // The palette is already in place here, since in an indexed format the background has to
        // be stored as an index.
        if (!transparent) corner.SetPixelColor(0, 0, background);
        TurnResampled(*this, turned, map, taps, corner.ScanLine(0), transparent);
        if (alpha || transparent) {
            // A picture without alpha gets a fully opaque plane to turn, so that the new corners
            // can become transparent.
            TRSBitmap opaque;
            if (!alpha) {
                if (!opaque.Allocate(w, h, rs8g)) return false;
                opaque.Fill(255);
            }
            plane = std::make_unique<TRSBitmap>();
            plane->SetMemoryLimit(MemoryLimit());
            if (!plane->Allocate(nw, nh, rs8g)) return false;
            // Corners are transparent for clNone; otherwise they are opaque, so the background
            // colour shows.
            const uint8_t outside = transparent ? 0 : 255;
            // Here outside taps do count, unlike for the colours. An edge pixel with 0.75 of its
            // weight inside an opaque picture gets alpha 191 while its colour keeps full strength,
            // which gives a soft edge without a dark fringe.
            TurnResampled(alpha ? *alpha : opaque, *plane, map, taps, &outside, false);
        }
    }
    // The plane is attached before the move, so colours and alpha replace the old picture
    // together.
    if (plane) turned.ReplaceAlphaChannel(std::move(plane));
    turned.MoveTo(*this);
    return true;
}
