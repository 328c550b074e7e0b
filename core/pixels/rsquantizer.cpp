/*
 * Reduces an image to a palette and turns colours into palette indices, and also converts images
 * of exactly two colours to 1 bit. The constructor picks one strategy from the source format and
 * its colours, then sets the flags that later steer lookups. ColorIndex is the centre of the
 * mapping: PixelIndex and MapRow go through it, and MapImage feeds it rows by way of MapRow,
 * except where rs8p bytes are taken over as they are. Lookups are memoised in mutable tables even
 * though the methods are const, so one quantizer must not map from two threads at once without a
 * lock.
 */
#include "core/pixels/rsquantizer.h"

#include "core/pixels/rsbitmapconv.h"
#include "core/pixels/rsbitmapsettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Packs a colour into 24 bits with red on top, so r=1, g=2, b=3 gives 0x010203. Sorting keys
// therefore orders by red, then green, then blue, and a key is always below 1 << 24, the size of
// the dense tables.
inline uint32_t Key(TRGB c)
{
    return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}
// Inverse of Key; the braces fill TRGB in the order blue, green, red.
inline TRGB FromKey(uint32_t k)
{
    return TRGB{uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)};
}

bool IsGrayFormat(TRSPixelFormat f)
{
    return f == rs8g || f == rs16g || f == rs32f;
}

// A group of histogram colours that ends up as one palette entry. Axis 0 is red, 1 green and 2
// blue, matching the byte order of the key from the top.
struct Box {
    std::vector<std::pair<uint32_t, uint32_t>> colors; // key, count
    uint8_t lo[3], hi[3];
    uint64_t weight = 0;

    // Must run again after colors changes, because lo, hi and weight are derived from it and are
    // not updated otherwise.
    void Bounds()
    {
        for (int c = 0; c < 3; ++c) lo[c] = 255, hi[c] = 0;
        weight = 0;
        for (auto& [k, n] : colors) {
            uint8_t ch[3] = {uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)};
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], ch[c]);
                hi[c] = std::max(hi[c], ch[c]);
            }
            weight += n;
        }
    }
    // On equal ranges the earlier axis wins, so red goes before green and green before blue.
    int LongestAxis() const
    {
        int best = 0;
        for (int c = 1; c < 3; ++c)
            if (hi[c] - lo[c] > hi[best] - lo[best]) best = c;
        return best;
    }
    int Range() const { return hi[LongestAxis()] - lo[LongestAxis()]; }
};

} // namespace

TRSQuantizer::TRSQuantizer(TRSBitmap& source, int32_t colorCount)
{
    colorCount = std::clamp(colorCount, 1, 256);
    const int32_t w = source.Width(), h = source.Height();
    const TRSPixelFormat f = source.PixelFormat();

    // colorCount has no effect here: the palette is brought to 256 entries so that any pixel byte
    // is a valid index. FGray then only says that the entries are gray, not that they form a ramp.
    if (f == rs8p) {
        FPalette = source.Palette();
        FPalette.resize(256);
        FKeepsIndices = true;
        FGray = std::all_of(FPalette.begin(), FPalette.end(), [](TRGB c) { return c.r == c.g && c.g == c.b; });
        return;
    }
    auto makeRamp = [&] {
        FPalette.resize(size_t(colorCount));
        for (int32_t i = 0; i < colorCount; ++i) {
            // With 16 colours the levels are 0, 16, 32 up to 240, so the top level stays below 255
            // unless colorCount is 256.
            uint8_t v = uint8_t(std::min(255, int(std::trunc(256.0 / colorCount * i))));
            FPalette[size_t(i)] = TRGB{v, v, v};
        }
        FGray = true;
        FRamp = true;
    };
    // Decided by format alone, without reading pixels, so an rs8g image with few levels still gets
    // the whole ramp.
    if (IsGrayFormat(f)) {
        makeRamp();
        return;
    }

    // Histogram of the colours: a dense table (untouched pages cost nothing)
    // for large images, a hash map for small ones.
    std::unordered_map<uint32_t, uint32_t> histogram;
    std::vector<TRGB> row(static_cast<size_t>(std::max(1, w)));
    bool allGray = true;
    // 1024 x 1024 pixels still use the map; one pixel more switches to the table.
    const bool dense = int64_t(w) * h > (1 << 20);
    std::unique_ptr<uint32_t[], void (*)(void*)> counts{nullptr, &std::free};
    // One 32-bit counter per possible key, 64 MiB of address space. If calloc fails, counts stays
    // null and the loop below falls back to the map.
    if (dense) counts.reset(static_cast<uint32_t*>(std::calloc(size_t(1) << 24, sizeof(uint32_t))));
    TRSAccessMode old = source.Access();
    source.SetAccess(rsaRead);
    for (int32_t y = 0; y < h; ++y) {
        RSRowToRGB(source, source.ScanLine(y), 0, w, row.data());
        for (int32_t x = 0; x < w; ++x) {
            const TRGB c = row[size_t(x)];
            if (counts) {
                uint32_t& n = counts[Key(c)];
                // Saturates instead of wrapping, since a count that wrapped to 0 would drop the
                // colour from the histogram.
                if (n < UINT32_MAX) ++n;
            } else {
                ++histogram[Key(c)];
            }
            if (allGray && !(c.r == c.g && c.g == c.b)) allGray = false;
        }
    }
    source.SetAccess(old);
    if (counts) {
        for (uint32_t k = 0; k < (1u << 24); ++k)
            if (counts[k]) histogram.emplace(k, counts[k]);
        // Released before the lookup table is allocated, so the two large tables never exist
        // together.
        counts.reset();
        FDense.reset(static_cast<uint16_t*>(std::calloc(size_t(1) << 24, sizeof(uint16_t))));
    }

    // Tested before the gray case, so a gray image with few enough colours keeps its exact levels
    // instead of a ramp. An image without pixels also lands here and leaves the palette empty.
    if (int64_t(histogram.size()) <= colorCount) {
        std::vector<uint32_t> keys;
        keys.reserve(histogram.size());
        for (auto& kv : histogram) keys.push_back(kv.first);
        // The iteration order of an unordered map is unspecified; sorting makes the palette order
        // depend on the colours alone.
        std::sort(keys.begin(), keys.end());
        for (uint32_t k : keys) {
            FExactIndex[k] = int32_t(FPalette.size());
            FPalette.push_back(FromKey(k));
        }
        FExact = true;
        FGray = allGray;
        return;
    }
    if (allGray) {
        makeRamp();
        return;
    }
    MedianCut(histogram, colorCount);
}

// Splits one box at a time until there are count boxes or none can be divided, then averages each
// box into a palette entry.
void TRSQuantizer::MedianCut(const std::unordered_map<uint32_t, uint32_t>& histogram, int32_t count)
{
    std::vector<Box> boxes(1);
    boxes[0].colors.assign(histogram.begin(), histogram.end());
    boxes[0].Bounds();
    while (int32_t(boxes.size()) < count) {
        // Split the box with the widest range (weighted by population).
        int best = -1;
        double bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A box of one colour cannot be split; when only such boxes are left, best stays -1
            // and the loop ends early.
            if (boxes[i].colors.size() < 2) continue;
            double score = double(boxes[i].Range()) * std::sqrt(double(boxes[i].weight));
            if (best < 0 || score > bestScore) best = int(i), bestScore = score;
        }
        if (best < 0) break;
        Box& b = boxes[size_t(best)];
        int axis = b.LongestAxis();
        // Moves the chosen channel to the low byte: red shifts by 16, green by 8, blue by 0.
        int shift = 16 - 8 * axis;
        std::sort(b.colors.begin(), b.colors.end(), [shift](const auto& p, const auto& q) {
            return ((p.first >> shift) & 0xFF) < ((q.first >> shift) & 0xFF);
        });
        uint64_t half = b.weight / 2, acc = 0;
        size_t cut = 1;
        // Stops one short of the end so both halves keep at least one colour. Counts 5, 1, 1, 3
        // have half = 5 and cut after the first colour; counts 1, 2, 7 never reach 5 within the
        // loop and cut after the second.
        for (size_t i = 0; i < b.colors.size() - 1; ++i) {
            acc += b.colors[i].second;
            cut = i + 1;
            if (acc >= half) break;
        }
        Box other;
        other.colors.assign(b.colors.begin() + std::ptrdiff_t(cut), b.colors.end());
        b.colors.resize(cut);
        b.Bounds();
        other.Bounds();
        // May reallocate boxes and leave b dangling, so b must not be used past this point.
        boxes.push_back(std::move(other));
    }
    for (const Box& b : boxes) {
        double s[3] = {0, 0, 0};
        for (auto& [k, n] : b.colors) {
            s[0] += double((k >> 16) & 0xFF) * n;
            s[1] += double((k >> 8) & 0xFF) * n;
            s[2] += double(k & 0xFF) * n;
        }
        // Population-weighted mean: a red of 10 seen 3 times and 20 seen once gives 12.5, rounded
        // to 13.
        double wgt = double(std::max<uint64_t>(1, b.weight));
        FPalette.push_back(
            TRGB{uint8_t(std::lround(s[2] / wgt)), uint8_t(std::lround(s[1] / wgt)), uint8_t(std::lround(s[0] / wgt))});
    }
    FGray = std::all_of(FPalette.begin(), FPalette.end(), [](TRGB c) { return c.r == c.g && c.g == c.b; });
    // Only median cut fills this index. Nearest compares its size with the palette's to tell
    // whether it can be used.
    FByRed.resize(FPalette.size());
    for (size_t i = 0; i < FByRed.size(); ++i) FByRed[i] = int32_t(i);
    std::stable_sort(FByRed.begin(), FByRed.end(),
        [this](int32_t a, int32_t b) { return FPalette[size_t(a)].r < FPalette[size_t(b)].r; });
}

// Squared RGB distance, with the lower palette index winning ties on both search paths.
int32_t TRSQuantizer::Nearest(TRGB c) const
{
    auto dist = [&](int32_t i) {
        const TRGB& p = FPalette[size_t(i)];
        int dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
        return dr * dr + dg * dg + db * db;
    };
    // Exact and taken-over palettes have no red order, so they are scanned in full.
    if (FByRed.size() != FPalette.size()) {
        int32_t best = 0, bestD = INT32_MAX;
        for (size_t i = 0; i < FPalette.size(); ++i) {
            int d = dist(int32_t(i));
            if (d < bestD) bestD = d, best = int32_t(i);
        }
        return best;
    }
    // Walk outward from the entries of the nearest red; stop on each side once
    // the red distance alone exceeds the best distance. Ties go to the lower index.
    auto it = std::lower_bound(
        FByRed.begin(), FByRed.end(), int(c.r), [this](int32_t i, int r) { return FPalette[size_t(i)].r < r; });
    // hi starts at the first entry whose red is not below c.r and lo just before it. For reds 10,
    // 50, 200 and c.r = 60, hi points at 200 and lo at 50.
    ptrdiff_t hi = it - FByRed.begin(), lo = hi - 1, n = ptrdiff_t(FByRed.size());
    int32_t best = -1, bestD = INT32_MAX;
    auto consider = [&](int32_t i) {
        int d = dist(i);
        if (d < bestD || (d == bestD && i < best)) bestD = d, best = i;
    };
    while (lo >= 0 || hi < n) {
        bool progressed = false;
        if (hi < n) {
            int dr = FPalette[size_t(FByRed[size_t(hi)])].r - c.r;
            // The test admits equality because an entry at the same distance may still win by its
            // lower index. Entries further out on this side have at least this red distance, so a
            // failure closes the side for good.
            if (dr * dr <= bestD) {
                consider(FByRed[size_t(hi)]);
                ++hi;
                progressed = true;
            } else {
                hi = n;
            }
        }
        if (lo >= 0) {
            int dr = c.r - FPalette[size_t(FByRed[size_t(lo)])].r;
            if (dr * dr <= bestD) {
                consider(FByRed[size_t(lo)]);
                --lo;
                progressed = true;
            } else {
                lo = -1;
            }
        }
        if (!progressed) break;
    }
    return best < 0 ? 0 : best;
}

int32_t TRSQuantizer::ColorIndex(TRGB c) const
{
    if (FPalette.empty()) return 0;
    uint32_t k = Key(c);
    // A colour that was not in the source misses here and goes on to the nearest-colour search.
    if (FExact) {
        auto it = FExactIndex.find(k);
        if (it != FExactIndex.end()) return it->second;
    }
    // Entries hold index + 1, up to 256, which is why they are wider than a byte.
    if (FDense && FDense[k]) return FDense[k] - 1;
    // With the dense table in use the map stays empty, so its lookup is skipped.
    auto it = FDense ? FCache.end() : FCache.find(k);
    if (it != FCache.end()) return it->second;
    int32_t i;
    if (FRamp) {
        // Ramp: nearest level to the colour's gray.
        int v = (c.r == c.g && c.g == c.b) ? c.r : RSGray(c);
        int n = int(FPalette.size());
        i = 0;
        int bestD = 1 << 30;
        // The ramp is evenly spaced, so only the guess and its neighbours need checking. With 16
        // levels, v = 105 guesses 6 (level 96, distance 9), but 7 (level 112, distance 7) wins.
        int guess = std::clamp(int(v * n / 256), 0, n - 1);
        for (int j = std::max(0, guess - 1); j <= std::min(n - 1, guess + 1); ++j) {
            int d = std::abs(FPalette[size_t(j)].r - v);
            if (d < bestD) bestD = d, i = j;
        }
    } else {
        i = Nearest(c);
    }
    if (FDense)
        FDense[k] = uint16_t(i + 1);
    else if (FCache.size() < (1u << 20))
        FCache[k] = i;
    return i;
}

int32_t TRSQuantizer::PixelIndex(TRSBitmap& source, int32_t x, int32_t y) const
{
    const uint8_t* row = source.ScanLine(y);
    if (!row || x < 0 || x >= source.Width()) return 0;
    // Returning the byte keeps duplicate palette entries apart, whereas a colour search would
    // merge them into the lowest index.
    if (FKeepsIndices && source.PixelFormat() == rs8p) return row[x];
    TRGB c;
    RSRowToRGB(source, row, x, 1, &c);
    return ColorIndex(c);
}

// Works on the top-left area common to both bitmaps. Destination pixels outside it keep their
// bytes but are shown through the new palette. A destination that is not rs8p is left alone.
void TRSQuantizer::MapImage(TRSBitmap& source, TRSBitmap& destination) const
{
    const int32_t w = std::min(source.Width(), destination.Width());
    const int32_t h = std::min(source.Height(), destination.Height());
    if (destination.PixelFormat() != rs8p) return;
    SetPaletteOf(destination);
    std::vector<TRGB> rgb(static_cast<size_t>(std::max(1, w)));
    TRSAccessMode sa = source.Access(), da = destination.Access();
    source.SetAccess(rsaRead);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = source.ScanLine(y);
        if (FKeepsIndices && source.PixelFormat() == rs8p) {
            uint8_t* d = destination.ScanLine(y);
            std::memcpy(d, s, size_t(w));
            continue;
        }
        RSRowToRGB(source, s, 0, w, rgb.data());
        MapRow(rgb.data(), destination.ScanLine(y), w);
    }
    source.SetAccess(sa);
    destination.SetAccess(da);
}

void TRSQuantizer::SetPaletteOf(TRSBitmap& destination) const
{
    auto& pal = destination.Palette();
    pal.assign(256, TRGB{});
    std::copy(FPalette.begin(), FPalette.begin() + std::ptrdiff_t(std::min<size_t>(256, FPalette.size())), pal.begin());
}

void TRSQuantizer::MapRow(const TRGB* colors, uint8_t* indices, int32_t count) const
{
    // The cast loses nothing, since the palette never exceeds 256 entries.
    for (int32_t x = 0; x < count; ++x) indices[x] = uint8_t(ColorIndex(colors[x]));
}

bool RSConvertTwoColors(TRSBitmap& source, TRSBitmap& destination, TRGB* dark, TRGB* light)
{
    const int32_t w = source.Width(), h = source.Height();
    if (source.IsEmpty() || &source == &destination) return false;
    std::vector<TRGB> row(static_cast<size_t>(w));
    TRGB colors[2];
    int n = 0;
    TRSAccessMode sa = source.Access();
    source.SetAccess(rsaRead);
    // n = 3 marks a third colour and ends the scan at once, so images with many colours are
    // rejected cheaply.
    for (int32_t y = 0; y < h && n <= 2; ++y) {
        RSRowToRGB(source, source.ScanLine(y), 0, w, row.data());
        for (int32_t x = 0; x < w; ++x) {
            const TRGB c = row[size_t(x)];
            if (n > 0 && c == colors[0]) continue;
            if (n > 1 && c == colors[1]) continue;
            if (n == 2) {
                n = 3;
                break;
            }
            colors[n++] = c;
        }
    }
    // Also rejects an image of a single colour.
    if (n != 2) {
        source.SetAccess(sa);
        return false;
    }
    const TRSGrayWeights wt = RSGlobalSettings().GrayWeights();
    auto gray = [&](TRGB c) {
        return std::nearbyint((double(wt.Red) * c.r + double(wt.Green) * c.g + double(wt.Blue) * c.b) / 100.0);
    };
    TRGB d = colors[0], l = colors[1];
    // If both grays round to the same value there is no swap, and the colour met first in reading
    // order counts as dark.
    if (gray(l) < gray(d)) std::swap(d, l);
    TRSBitmap out;
    if (!out.Allocate(w, h, rs1g)) {
        source.SetAccess(sa);
        return false;
    }
    for (int32_t y = 0; y < h; ++y) {
        RSRowToRGB(source, source.ScanLine(y), 0, w, row.data());
        uint8_t* o = out.ScanLine(y);
        // Clears the row first because the loop below only sets bits for the light colour.
        std::memset(o, 0, size_t(out.RowLen()));
        // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
        for (int32_t x = 0; x < w; ++x)
            if (row[size_t(x)] == l) o[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    source.SetAccess(sa);
    // The result is built aside and handed over last, so the failure returns above leave
    // destination, dark and light as they were.
    out.MoveTo(destination);
    if (dark) *dark = d;
    if (light) *light = l;
    return true;
}
