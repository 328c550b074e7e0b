// Region finding of the magic wand and the chroma key.
#include "view/rsregionselect.h"

#include <algorithm>
#include <vector>

#include "core/pixels/rsbitmap.h"
#include "core/pixels/rsmask.h"

namespace {

// Rows of the picture as blue, green, red bytes, converted once per row when
// the picture is not 24-bit.
class TRowReader {
public:
    // Sizes the conversion buffer for one row of three bytes per pixel. A 24-bit picture leaves it
    // empty, because Get then hands out the picture's own scan line.
    explicit TRowReader(const TRSBitmap& b) : B(const_cast<TRSBitmap&>(b))
    {
        if (B.PixelFormat() != rs24RGB) Row.resize(size_t(B.Width()) * 3);
    }
    // For other formats than 24-bit the returned pointer leads into the one shared row buffer, so
    // it holds its row only until Get is asked for a different y.
    const uint8_t* Get(int32_t y)
    {
        if (B.PixelFormat() == rs24RGB) return B.ScanLine(y);
        if (y != Cached) {
            for (int32_t x = 0; x < B.Width(); ++x) {
                const TRGB c = B.Pixels(x, y);
                Row[size_t(x) * 3] = c.b, Row[size_t(x) * 3 + 1] = c.g, Row[size_t(x) * 3 + 2] = c.r;
            }
            Cached = y;
        }
        return Row.data();
    }

private:
    TRSBitmap& B;
    std::vector<uint8_t> Row;
    int32_t Cached = -1;
};

// Compares squared distances, so no root is needed. With tolerance 15 the limit is 225:
// differences of 10, 10 and 5 sum to 225 and match, while 10, 10 and 6 give 236 and do not.
struct TMatch {
    int32_t B, G, R, Limit;
    bool operator()(const uint8_t* p) const
    {
        const int32_t db = p[0] - B, dg = p[1] - G, dr = p[2] - R;
        return db * db + dg * dg + dr * dr <= Limit;
    }
};

// A negative tolerance counts as 0, which lets only the exact colour match.
TMatch MatchOf(TRGB c, int32_t tolerance)
{
    const int32_t t = std::max(tolerance, 0);
    return TMatch{c.b, c.g, c.r, t * t};
}

// Writes the rows of a byte plane (1 = selected) into the mask as spans.
void PackPlane(const std::vector<uint8_t>& plane, int32_t w, int32_t h, TRSMask& region)
{
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = plane.data() + size_t(y) * size_t(w);
        int32_t x = 0;
        while (x < w) {
            while (x < w && !row[x]) ++x;
            const int32_t s = x;
            while (x < w && row[x]) ++x;
            // The end column is inclusive, hence x - 1, the last pixel before the run broke off.
            if (x > s) region.FillRow(1, s, y, x - 1);
        }
    }
    region.SyncBoundingBox();
}

} // namespace

TRGB RSSampleColor(const TRSBitmap& picture, int32_t x, int32_t y, int32_t sampleSize)
{
    const int32_t n = std::max(sampleSize, 1);
    const int32_t x0 = std::max(x - (n - 1) / 2, 0), y0 = std::max(y - (n - 1) / 2, 0);
    const int32_t x1 = std::min(x0 + n, picture.Width()), y1 = std::min(y0 + n, picture.Height());
    int64_t sb = 0, sg = 0, sr = 0, count = 0;
    for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) {
            const TRGB c = picture.Pixels(xx, yy);
            sb += c.b, sg += c.g, sr += c.r, ++count;
        }
    // No pixel was sampled, as for an empty picture or a point past its right or bottom edge;
    // returning here also avoids dividing by zero.
    if (count == 0) return TRGB{};
    // Adding half the count rounds to the nearest value: a sum of 10 over 4 pixels gives 12 / 4 =
    // 3.
    return TRGB{
        uint8_t((sb + count / 2) / count), uint8_t((sg + count / 2) / count), uint8_t((sr + count / 2) / count)};
}

// The region is allocated before the size test, so a caller holds an empty mask even on false.
// True says that the picture was searched, not that a pixel matched.
bool RSChromaKeyRegion(const TRSBitmap& picture, TRGB key, int32_t tolerance, TRSMask& region)
{
    const int32_t w = picture.Width(), h = picture.Height();
    region.Allocate(std::max(w, 0), std::max(h, 0));
    if (w <= 0 || h <= 0) return false;
    const TMatch match = MatchOf(key, tolerance);
    TRowReader rows(picture);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = rows.Get(y);
        int32_t x = 0;
        while (x < w) {
            while (x < w && !match(r + 3 * x)) ++x;
            const int32_t s = x;
            while (x < w && match(r + 3 * x)) ++x;
            if (x > s) region.FillRow(1, s, y, x - 1);
        }
    }
    region.SyncBoundingBox();
    return true;
}

bool RSMagicWandRegion(
    const TRSBitmap& picture, int32_t x, int32_t y, int32_t tolerance, int32_t sampleSize, bool global, TRSMask& region)
{
    const int32_t w = picture.Width(), h = picture.Height();
    region.Allocate(std::max(w, 0), std::max(h, 0));
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x >= w || y >= h) return false;
    const TRGB ref = RSSampleColor(picture, x, y, sampleSize);
    if (global) return RSChromaKeyRegion(picture, ref, tolerance, region);
    const TMatch match = MatchOf(ref, tolerance);
    // 0 not seen, 1 in the region; matching is tested when a pixel is reached.
    std::vector<uint8_t> in(size_t(w) * size_t(h), 0);
    TRowReader rows(picture);
    struct TSeed {
        int32_t X, Y;
    };
    std::vector<TSeed> stack;
    stack.push_back({x, y});
    while (!stack.empty()) {
        const TSeed s = stack.back();
        stack.pop_back();
        uint8_t* mark = in.data() + size_t(s.Y) * size_t(w);
        // A pixel can be seeded from several spans and filled before its turn comes, so a seed is
        // checked again when it is popped.
        if (mark[s.X]) continue;
        const uint8_t* r = rows.Get(s.Y);
        // With a sample larger than one pixel the mean may lie too far from the clicked pixel
        // itself; the region then stays empty and the result is still true.
        if (!match(r + 3 * s.X)) continue;
        int32_t l = s.X, rr = s.X;
        while (l > 0 && !mark[l - 1] && match(r + 3 * (l - 1))) --l;
        while (rr + 1 < w && !mark[rr + 1] && match(r + 3 * (rr + 1))) ++rr;
        std::fill(mark + l, mark + rr + 1, uint8_t(1));
        // seed every run of matching, unseen pixels above and below the span
        for (int32_t ny : {s.Y - 1, s.Y + 1}) {
            if (ny < 0 || ny >= h) continue;
            const uint8_t* nm = in.data() + size_t(ny) * size_t(w);
            // This may overwrite the row that r points to, so r must not be used from here on.
            const uint8_t* nr = rows.Get(ny);
            bool inRun = false;
            for (int32_t xx = l; xx <= rr; ++xx) {
                const bool ok = !nm[xx] && match(nr + 3 * xx);
                // One seed per run is enough: when popped it grows left and right, also beyond l
                // and rr.
                if (ok && !inRun) stack.push_back({xx, ny});
                inRun = ok;
            }
        }
    }
    PackPlane(in, w, h, region);
    return true;
}
