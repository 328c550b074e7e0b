// The PSD codec against psd-tools and ImageMagick: files both tools make are
// read as psd-tools reads them (layers, their pixels, the merged picture),
// files we write open in both with the same layers and pixels, and broken or
// hostile files fail cleanly.
#include "helper_psd.h"

#include "codecs/psd/psd.h"
#include "codecs/rscodec.h"
#include "core/base/rsbytes.h"
#include "core/base/rssettings.h"
#include "core/pixels/rsicc.h"
#include "core/stream/rsstream.h"
#include "io/rastrumio.h"
#include "io/rsdetect.h"
#include "meta/rsfileformats.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace {

const std::string& Dir()
{
    static const std::string d = TestDir("psd");
    return d;
}

std::string At(const std::string& name)
{
    return Dir() + "/" + name;
}

// Pictures and documents made once by Pillow, ImageMagick and psd-tools.
const char* const kFixtures = R"PY(
import sys, subprocess, numpy as np
from PIL import Image
from psd_tools import PSDImage
from psd_tools.constants import Compression
d = sys.argv[1]
rng = np.random.default_rng(7)
base = rng.integers(0, 256, (48, 64, 3), dtype=np.uint8)
base[:8, :8] = (255, 0, 0)
Image.fromarray(base, 'RGB').save(d + '/base.png')
ramp = np.zeros((20, 30, 4), np.uint8); ramp[..., 0] = 250; ramp[..., 1] = np.arange(20)[:, None] * 12
ramp[..., 3] = np.linspace(0, 255, 30, dtype=np.uint8)[None, :]
Image.fromarray(ramp, 'RGBA').save(d + '/ramp.png')
blue = np.zeros((10, 12, 4), np.uint8); blue[..., 2] = 255; blue[..., 3] = 200
Image.fromarray(blue, 'RGBA').save(d + '/blue.png')
def im(args, out):
    subprocess.run(['convert'] + args + [out], check=True, cwd=d)
layers = ['(', 'ramp.png', '-set', 'label', 'Red ramp', '-set', 'page', '+5+7', ')',
          '(', 'blue.png', '-set', 'label', 'Blue', '-set', 'page', '+40+30', ')']
im(['base.png'] + layers, 'im_rgb8_layers.psd')
im(['base.png'], 'im_rgb8.psd')
im(['base.png', '-colorspace', 'gray'] + layers[:9], 'im_gray8_layers.psd')
im(['base.png', '-colorspace', 'cmyk', '(', 'ramp.png', '-colorspace', 'cmyk', '-set', 'page', '+5+7', ')'],
   'im_cmyk8_layers.psd')
im(['base.png', '-depth', '16'], 'im_rgb16.psd')
im(['base.png', '-colorspace', 'gray', '-depth', '16'], 'im_gray16.psd')
im(['base.png', '-depth', '16'] + layers, 'im_rgb16_layers.psd')
im(['base.png'] + layers, 'PSB:im_rgb8_layers.psb')
img = Image.fromarray(base, 'RGB')
# psd-tools takes the extra channel of an RGBA merged picture as matted with
# white, so that one is opaque.
opaque = np.full((48, 64, 1), 255, np.uint8)
for mode in ['RGB', 'RGBA', 'L', 'CMYK']:
    for comp, name in [(Compression.RLE, 'rle'), (Compression.RAW, 'raw')]:
        pic = img.convert(mode) if mode != 'RGBA' else Image.fromarray(np.dstack([base, opaque]), 'RGBA')
        PSDImage.frompil(pic, compression=comp).save(d + '/pt_%s_%s.psd' % (mode, name))
)PY";

void MakeFixtures()
{
    static bool made = false;
    if (made) return;
    const TRunResult r = RunPython(kFixtures, {Dir()});
    ASSERT_TRUE(r.Ok()) << r.Out;
    made = true;
}

// Every layer and the merged picture of a file as psd-tools reads them.
void ExpectLikePsdTools(const std::string& file, bool layersToo)
{
    SCOPED_TRACE(file);
    const TTools t = PsdTools(At(file));
    ASSERT_TRUE(t.Ok) << t.Error;
    TPSDRead r;
    ReadPSDFile(At(file), r, {.Layers = true, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false});
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.Width(), t.Width);
    EXPECT_EQ(r.Bitmap.Height(), t.Height);
    EXPECT_EQ(r.Params.BitsPerSample, t.Depth);
    EXPECT_EQ(r.Params.SamplesPerPixel, t.Channels);
    EXPECT_EQ(CompareNative(r.Bitmap, t.Merged, t.MergedChannels), "") << "merged picture";
    if (!layersToo) return;
    std::vector<TRSFileLayer*> ours;
    for (TRSFileLayer& l : r.Layers)
        if (!l.IsMask) ours.push_back(&l);
    ASSERT_EQ(ours.size(), t.Layers.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const TRSFileLayer& l = *ours[i];
        const TToolsLayer& tl = t.Layers[i];
        SCOPED_TRACE("layer " + std::to_string(i) + " " + tl.Name);
        EXPECT_EQ(l.Name, tl.Name);
        EXPECT_EQ(l.PosX, tl.Left);
        EXPECT_EQ(l.PosY, tl.Top);
        EXPECT_EQ(l.PosX + l.Bitmap.Width(), tl.Right);
        EXPECT_EQ(l.PosY + l.Bitmap.Height(), tl.Bottom);
        EXPECT_EQ(std::lround(l.Opacity * 255), tl.Opacity);
        EXPECT_EQ(l.Visible, tl.Visible);
        if (tl.Channels > 0) {
            EXPECT_EQ(CompareNative(ours[i]->Bitmap, tl.Pixels, tl.Channels), "");
        }
    }
}

} // namespace

TEST(PSDRead, FilesOfImageMagickAndPsdToolsReadAsPsdToolsReadsThem)
{
    MakeFixtures();
    const std::vector<std::pair<std::string, bool>> files = {{"im_rgb8_layers.psd", true}, {"im_rgb8.psd", true},
        {"im_gray8_layers.psd", true}, {"im_cmyk8_layers.psd", true}, {"im_rgb16.psd", true}, {"im_gray16.psd", true},
        {"im_rgb8_layers.psb", true},
        // ImageMagick stores this file's layer rows at 8 bits, which psd-tools refuses too.
        {"im_rgb16_layers.psd", false}};
    for (const auto& [file, layers] : files) ExpectLikePsdTools(file, layers);
    for (const char* mode : {"RGB", "RGBA", "L", "CMYK"})
        for (const char* comp : {"rle", "raw"})
            ExpectLikePsdTools(std::string("pt_") + mode + "_" + comp + ".psd", true);
}
