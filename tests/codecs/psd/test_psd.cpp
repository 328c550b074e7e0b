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
#include <set>

namespace {

// The static makes TestDir run once, on first use, so fixtures and files written by the tests
// share one directory for the whole process.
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
im(['base.png', '-colorspace', 'cmyk', '-depth', '16'], 'im_cmyk16.psd')
im(['base.png', '-colorspace', 'gray'], 'im_gray8.psd')
im(['base.png', '-colorspace', 'cmyk'], 'im_cmyk8.psd')
im(['base.png', '-depth', '16'], 'PSB:im_rgb16.psb')
im(['base.png', '-colorspace', 'gray', '-depth', '16'] + layers[:9], 'PSB:im_gray16_layers.psb')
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

# Layered documents put together from psd-tools' own records: every channel
# compression, blend keys we know and one we do not, clipping, hidden layers,
# Unicode names and a mask.
from psd_tools.psd import PSD
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_resources import ImageResources
from psd_tools.psd.layer_and_mask import (LayerAndMaskInformation, LayerInfo, LayerRecords, LayerRecord,
    ChannelInfo, ChannelImageData, ChannelDataList, ChannelData, LayerFlags, MaskData, GlobalLayerMaskInfo)
from psd_tools.psd.tagged_blocks import TaggedBlocks
from psd_tools.psd.image_data import ImageData
from psd_tools.constants import ColorMode, BlendMode, Clipping, Tag, SectionDivider
def doc(path, w, h, depth, mode, colours, layers, version=1, negative=False, composite=True, lr16=False):
    dt = '>u1' if depth == 8 else '>u2'
    top = 255 if depth == 8 else 65535
    header = FileHeader(version=version, channels=colours, height=h, width=w, depth=depth, color_mode=mode)
    recs, datas = LayerRecords(), ChannelImageData()
    for l in layers:
        lw, lh = l['size']
        pix = rng.integers(0, top + 1, (lh, lw, colours))
        alpha = rng.integers(0, 256, (lh, lw)) * (top // 255)  # 8-bit values at either depth
        rec = LayerRecord(top=l['top'], left=l['left'], bottom=l['top'] + lh, right=l['left'] + lw,
                          blend_mode=l.get('blend', BlendMode.NORMAL), opacity=l.get('opacity', 255),
                          clipping=l.get('clipping', Clipping.BASE),
                          flags=LayerFlags(visible=l.get('visible', True)), name=l['name'])
        ids, planes = [-1] + list(range(colours)), [alpha] + [pix[..., c] for c in range(colours)]
        if 'mask' in l:
            mx, my, mw, mh = l['mask']
            rec.mask_data = MaskData(top=my, left=mx, bottom=my + mh, right=mx + mw,
                                     background_color=l.get('mask_default', 0))
            ids.append(-2)
            planes.append(rng.integers(0, 256, (mh, mw)) * (top // 255))
        chans = ChannelDataList()
        for cid, plane in zip(ids, planes):
            cd = ChannelData(compression=l.get('comp', Compression.RLE))
            cd.set_data(plane.astype(dt).tobytes(), plane.shape[1], plane.shape[0], depth, version)
            rec.channel_info.append(ChannelInfo(id=cid, length=cd._length))
            chans.append(cd)
        if 'unicode' in l:
            rec.tagged_blocks.set_data(Tag.UNICODE_LAYER_NAME, l['unicode'])
        if 'section' in l:
            pass_through = dict(signature=b'8BIM', blend_mode=BlendMode.PASS_THROUGH) if l['section'] == 1 else {}
            rec.tagged_blocks.set_data(Tag.SECTION_DIVIDER_SETTING, SectionDivider(l['section']), **pass_through)
        recs.append(rec)
        datas.append(chans)
    count = -len(recs) if negative else len(recs)
    info = LayerInfo(layer_count=count, layer_records=recs, channel_image_data=datas)
    lmi = LayerAndMaskInformation(layer_info=info)
    if lr16:
        # As Photoshop keeps the layers of 16-bit documents: behind an empty
        # layer info and the global mask information.
        blocks = TaggedBlocks()
        blocks.set_data(Tag.LAYER_16, layer_count=count, layer_records=recs, channel_image_data=datas)
        lmi = LayerAndMaskInformation(layer_info=LayerInfo(), global_layer_mask_info=GlobalLayerMaskInfo(),
                                      tagged_blocks=blocks)
    resources = ImageResources.new()
    resources[1057].data.has_composite = composite
    image = ImageData(compression=Compression.RLE)
    merged = rng.integers(0, top + 1, (colours, h, w))
    image.set_data([merged[c].astype(dt).tobytes() for c in range(colours)], header)
    PSD(header=header, image_resources=resources,
        layer_and_mask_information=lmi, image_data=image).write(
        open(d + '/' + path, 'wb'))
mixed = [dict(name='Base', left=0, top=0, size=(40, 30), comp=Compression.RAW),
         dict(name='Mul', left=5, top=4, size=(12, 10), blend=BlendMode.MULTIPLY, opacity=128, comp=Compression.ZIP),
         dict(name='Clip', left=-3, top=20, size=(10, 12), blend=BlendMode.SCREEN, clipping=Clipping.NON_BASE,
              comp=Compression.ZIP_WITH_PREDICTION, visible=False, unicode='Caf\u00e9 \u4e2d'),
         dict(name='Masked', left=20, top=2, size=(9, 8), blend=BlendMode.LINEAR_DODGE, mask=(21, 3, 6, 5),
              mask_default=255)]
doc('pt_rgb8_layers.psd', 40, 30, 8, ColorMode.RGB, 3, mixed)
doc('pt_cmyk8_layers.psd', 40, 30, 8, ColorMode.CMYK, 4, mixed)
doc('pt_gray8_layers.psd', 40, 30, 8, ColorMode.GRAYSCALE, 1, mixed, negative=True)
doc('pt_gray16_layers.psd', 40, 30, 16, ColorMode.GRAYSCALE, 1, mixed)
doc('pt_rgb16_layers.psb', 40, 30, 16, ColorMode.RGB, 3, mixed, version=2)
doc('pt_rgb8_layers.psb', 40, 30, 8, ColorMode.RGB, 3, mixed, version=2)
doc('pt_gray16_lr16.psd', 40, 30, 16, ColorMode.GRAYSCALE, 1, mixed, lr16=True)
doc('pt_rgb16_lr16.psb', 40, 30, 16, ColorMode.RGB, 3, mixed, version=2, lr16=True)
# Clipping groups in a document whose merged picture is not real: over a
# masked base, over a hidden one, and one before any base.
doc('pt_clipping.psd', 40, 30, 8, ColorMode.RGB, 3, [
    dict(name='Early clip', left=2, top=2, size=(10, 8), clipping=Clipping.NON_BASE),
    dict(name='Base', left=4, top=3, size=(24, 20), opacity=200, mask=(6, 5, 18, 14)),
    dict(name='Multiplied', left=0, top=10, size=(30, 12), blend=BlendMode.MULTIPLY, clipping=Clipping.NON_BASE),
    dict(name='Hidden clip', left=8, top=0, size=(12, 30), clipping=Clipping.NON_BASE, visible=False),
    dict(name='Half clip', left=15, top=8, size=(20, 20), opacity=128, clipping=Clipping.NON_BASE),
    dict(name='Screen', left=20, top=15, size=(20, 15), blend=BlendMode.SCREEN),
    dict(name='Hidden base', left=0, top=0, size=(12, 12), visible=False),
    dict(name='Clip of hidden', left=1, top=1, size=(10, 10), clipping=Clipping.NON_BASE)], composite=False)
# Groups, one hidden with a group inside it, one shown.
def group(name, visible, layers):
    return [dict(name='</Layer group>', left=0, top=0, size=(0, 0), section=3)] + layers + [
        dict(name=name, left=0, top=0, size=(0, 0), section=1, visible=visible)]
doc('pt_groups.psd', 40, 30, 8, ColorMode.RGB, 3,
    [dict(name='Under', left=0, top=0, size=(40, 30))] +
    group('Hidden group', False, [dict(name='In hidden', left=3, top=3, size=(20, 20))] +
          group('Inner', True, [dict(name='In inner', left=10, top=5, size=(20, 20))])) +
    group('Shown group', True, [dict(name='In shown', left=15, top=10, size=(20, 15)),
                                dict(name='Hidden in shown', left=0, top=12, size=(20, 15), visible=False)]) +
    [dict(name='Over', left=25, top=0, size=(15, 10))], composite=False)
)PY";

// The flag is set after the assertion, so a failed run is tried again by the next caller.
// ASSERT_TRUE returns from this function alone; the calling test is marked as failed but goes on.
// The script seeds its random generator with a constant, so the pixel values it draws repeat from
// run to run.
void MakeFixtures()
{
    static bool made = false;
    if (made) return;
    const TRunResult r = RunPython(kFixtures, {Dir()});
    ASSERT_TRUE(r.Ok()) << r.Out;
    made = true;
}

// The blend keys that have an operation of ours.
const std::set<std::string> kOurKeys = {"diff", "fdiv", "mul", "lite", "dark", "scrn", "smud", "over", "hLit", "sLit",
    "div", "idiv", "vLit", "pLit", "lLit", "hue", "sat", "colr", "lum"};

// Every layer and the merged picture of a file as psd-tools reads them.
// tolerance: in units of 8-bit samples (16-bit CMYK is read as its high bytes).
void ExpectLikePsdTools(const std::string& file, int32_t tolerance = 0)
{
    // Names the file in each failure below, as many files go through this one function.
    SCOPED_TRACE(file);
    const TTools t = PsdTools(At(file));
    ASSERT_TRUE(t.Ok) << t.Error;
    TPSDRead r;
    // Native format is needed because psd-tools' floats are in the document's own colour space and
    // depth; a plain read would have turned 16-bit gray into rs24RGB.
    ReadPSDFile(At(file), r, {.Layers = true, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false});
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.Width(), t.Width);
    EXPECT_EQ(r.Bitmap.Height(), t.Height);
    EXPECT_EQ(r.Params.BitsPerSample, t.Depth);
    EXPECT_EQ(r.Params.SamplesPerPixel, t.Channels);
    EXPECT_EQ(CompareNative(r.Bitmap, t.Merged, t.MergedChannels, tolerance), "") << "merged picture";
    // Our list keeps a mask as an entry of its own behind the layer it belongs to, while psd-tools
    // makes it a property of the layer. The masks are taken out here so that both lists pair up by
    // index, and looked up again further down.
    std::vector<TRSFileLayer*> ours;
    for (TRSFileLayer& l : r.Layers)
        if (!l.IsMask) ours.push_back(&l);
    // A layer whose pixels psd-tools refuses is left out by us.
    std::vector<const TToolsLayer*> theirs;
    // A count of 0 means psd-tools gave no pixels but no error either, so such a layer stays; -1
    // marks an exception.
    for (const TToolsLayer& l : t.Layers)
        if (l.Channels >= 0) theirs.push_back(&l);
    // This has to stop the function, because the loop indexes both lists with one counter.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const TRSFileLayer& l = *ours[i];
        const TToolsLayer& tl = *theirs[i];
        SCOPED_TRACE("layer " + std::to_string(i) + " " + tl.Name);
        EXPECT_EQ(l.Name, tl.Name);
        EXPECT_EQ(l.PosX, tl.Left);
        EXPECT_EQ(l.PosY, tl.Top);
        EXPECT_EQ(l.PosX + l.Bitmap.Width(), tl.Right);
        EXPECT_EQ(l.PosY + l.Bitmap.Height(), tl.Bottom);
        // Opacity is a fraction on our side and a byte on theirs: 128 in the file has to come back
        // as a value that rounds to 128 after multiplying by 255.
        EXPECT_EQ(std::lround(l.Opacity * 255), tl.Opacity);
        EXPECT_EQ(l.Visible, tl.Visible);
        // A key without an operation of ours reads as 0 (normal).
        std::string blend = tl.Blend;
        while (!blend.empty() && blend.back() == ' ') blend.pop_back();
        // Keys are padded to four characters in the file, so "mul " is trimmed to "mul" before the
        // lookup. The fixtures' linear dodge layer has a key outside the set and is expected as
        // "norm".
        EXPECT_EQ(PSDBlendKey(l.Operation), kOurKeys.count(blend) ? blend : "norm");
        // Cropped is the opposite of clipping: a layer clipped to the one below must not be marked
        // as cropped.
        EXPECT_EQ(l.Cropped, !tl.Clipping);
        if (tl.Channels > 0) {
            EXPECT_EQ(CompareNative(ours[i]->Bitmap, tl.Pixels, tl.Channels, tolerance), "");
        }
        // The pointers lead into r.Layers itself, so one step further is the next entry of the
        // full list, masks included. The bounds test comes first and keeps the last layer from
        // looking past the end.
        const TRSFileLayer* mask = ours[i] + 1 <= &r.Layers.back() && ours[i][1].IsMask ? ours[i] + 1 : nullptr;
        // Fails both when a mask is lost and when one appears that the file does not have.
        ASSERT_EQ(mask != nullptr, tl.HasMask);
        if (!mask) continue;
        // A mask entry must not be drawn as a picture of its own, hence invisible whatever its
        // layer is.
        EXPECT_FALSE(mask->Visible);
        // The value that holds outside the mask's rectangle; the masked fixture layer uses 255, so
        // a reader that assumed 0 would be caught.
        EXPECT_EQ(mask->MaskDefault, tl.MaskDefault);
        EXPECT_EQ(
            (std::array{mask->PosX, mask->PosY, mask->PosX + mask->Bitmap.Width(), mask->PosY + mask->Bitmap.Height()}),
            (std::array{tl.MaskLeft, tl.MaskTop, tl.MaskRight, tl.MaskBottom}));
        // The script saves mask pixels for 8-bit documents alone; at 16 bits the rectangle and the
        // default value are what gets checked.
        if (!tl.MaskPixels.empty()) {
            // CompareNative takes a bitmap it may modify, and the mask is reached through a const
            // pointer, so a copy is compared.
            TRSBitmap m(mask->Bitmap);
            EXPECT_EQ(CompareNative(m, tl.MaskPixels, 1), "") << "mask";
        }
    }
}

} // namespace

// The list covers both containers (PSD and PSB), 8 and 16 bits, gray, RGB and CMYK, and layers
// stored in the usual place as well as behind an empty layer info.
TEST(PSDRead, FilesOfImageMagickAndPsdToolsReadAsPsdToolsReadsThem)
{
    MakeFixtures();
    const char* const files[] = {"im_rgb8_layers.psd", "im_rgb8.psd", "im_gray8_layers.psd", "im_cmyk8_layers.psd",
        "im_rgb16.psd", "im_gray16.psd", "im_rgb8_layers.psb", "im_gray8.psd", "im_cmyk8.psd", "im_rgb16.psb",
        "im_gray16_layers.psb",
        // ImageMagick stores this file's layer rows at 8 bits, which psd-tools
        // and we refuse: only the merged picture is compared.
        "im_rgb16_layers.psd", "pt_rgb8_layers.psd", "pt_cmyk8_layers.psd", "pt_gray8_layers.psd",
        "pt_gray16_layers.psd", "pt_rgb16_layers.psb", "pt_rgb8_layers.psb", "pt_gray16_lr16.psd", "pt_rgb16_lr16.psb"};
    for (const char* file : files) ExpectLikePsdTools(file);
    // We keep the high byte of a 16-bit CMYK sample, whereas the comparison rounds psd-tools'
    // float. 0x12FF gives 18 on our side and 18.92, so 19, on theirs, which is why one unit of
    // difference is allowed.
    ExpectLikePsdTools("im_cmyk16.psd", 1);
    for (const char* mode : {"RGB", "RGBA", "L", "CMYK"})
        for (const char* comp : {"rle", "raw"}) ExpectLikePsdTools(std::string("pt_") + mode + "_" + comp + ".psd");
}

namespace {

// A document built by hand: header, empty colour-mode data, resources, a
// layer section (its bytes after the length) and the merged data (after the
// compression code 0, raw).
struct TDoc {
    // The defaults describe an RGB picture of 4 by 2 pixels at 8 bits, so Merged then needs 4 * 2
    // * 3 = 24 bytes, one whole channel after the other. Nothing derives the sizes from each
    // other; a test that changes a field has to supply matching data.
    uint16_t Version = 1, Channels = 3, Depth = 8, Mode = 3;
    uint32_t Width = 4, Height = 2;
    std::vector<uint8_t> Resources, Layers, Merged;
    uint16_t Compression = 0;
};

// Writes the fields as given without checking them, which lets tests build headers that the format
// forbids. Numbers are big-endian, and the header comes to 26 bytes: 4 for the signature, 2
// version, 6 reserved, 2 channels, 4 height, 4 width, 2 depth and 2 mode.
std::vector<uint8_t> Build(const TDoc& d)
{
    std::vector<uint8_t> f = {'8', 'B', 'P', 'S'};
    RSAppendBE16(f, d.Version);
    f.resize(f.size() + 6, 0);
    RSAppendBE16(f, d.Channels);
    // Height comes before width in the file.
    RSAppendBE32(f, d.Height);
    RSAppendBE32(f, d.Width);
    RSAppendBE16(f, d.Depth);
    RSAppendBE16(f, d.Mode);
    // The length of the colour-mode data, which is empty; the field itself must still be there.
    RSAppendBE32(f, 0);
    RSAppendBE32(f, uint32_t(d.Resources.size()));
    f.insert(f.end(), d.Resources.begin(), d.Resources.end());
    // Version 2 (PSB) stores this section's length in 8 bytes. The upper half is written as 0 here
    // and the lower half by the next line.
    if (d.Version == 2) RSAppendBE32(f, 0);
    RSAppendBE32(f, uint32_t(d.Layers.size()));
    f.insert(f.end(), d.Layers.begin(), d.Layers.end());
    RSAppendBE16(f, d.Compression);
    f.insert(f.end(), d.Merged.begin(), d.Merged.end());
    return f;
}

// Stores the bit pattern, not a converted number, highest byte first: 1.0f becomes 3F 80 00 00.
// NaN and infinity go through unchanged.
void AppendFloat(std::vector<uint8_t>& b, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    RSAppendBE32(b, u);
}

const TPSDReadOptions kNative{.Layers = false, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false};
const TPSDReadOptions kLayers{.Layers = true, .Native = true, .ParamsOnly = false, .Text = "", .Thumbnail = false};

// A written document of three layers (the middle one masked) and a merged picture.
std::vector<uint8_t> LayeredDocument(bool realMerged, TRSFileLayers& layers)
{
    // The merged picture is a plain fill and not the composite of the layers. A reader that takes
    // it although the document declares it not real therefore gives a visibly different result.
    TRSBitmap back;
    back.AllocateAndFill(40, 30, RSRGBToColor(40, 90, 160), 255);
    TRSFileLayer a;
    a.Bitmap.AllocateAndFill(40, 30, RSRGBToColor(40, 90, 160), 255);
    a.Name = "Back";
    TRSFileLayer b;
    b.Bitmap.AllocateAndFill(20, 10, RSRGBToColor(250, 200, 10), 255);
    // Alpha rises from 0 at the left to 19 * 12 = 228 at the right, so it fits a byte, and each
    // column can be told from its neighbours when a test checks positions.
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) b.Bitmap.AlphaChannel()->ScanLine(y)[x] = uint8_t(x * 12);
    // The plane was filled as opaque and has just been overwritten through its rows, so the full
    // mark has to be taken back by hand.
    b.Bitmap.AlphaChannel()->SetFull(false);
    b.PosX = 4;
    b.PosY = 5;
    // 0.8 * 255 is exactly 204, so this opacity survives being stored as a byte.
    b.Opacity = 0.8;
    b.Operation = 4;
    b.Name = "Masked";
    TRSFileLayer m;
    m.Bitmap.Allocate(12, 6, rs8g);
    // The rows hold 0, 50, 100 and so on up to 250, which makes a mask applied one row off change
    // the merge.
    for (int32_t y = 0; y < 6; ++y) std::memset(m.Bitmap.ScanLine(y), y * 50, 12);
    // In document coordinates the mask covers x 6 to 17 and y 6 to 11, strictly inside its layer,
    // which spans x 4 to 23 and y 5 to 14. With a default of 0 the rim of the layer disappears.
    m.PosX = 6;
    m.PosY = 6;
    m.IsMask = true;
    m.MaskDefault = 0;
    TRSFileLayer c;
    c.Bitmap.AllocateAndFill(15, 15, RSRGBToColor(0, 220, 90), 160);
    // At 15 by 15 pixels this layer ends at 45, 35 and so reaches beyond the 40 by 30 document;
    // the merge has to cut it there.
    c.PosX = 30;
    c.PosY = 20;
    c.Operation = 11;
    c.Name = "Screen";
    // Order matters: the list runs from bottom to top, and the mask has to stand directly behind
    // the layer it masks. The caller gets four entries for three layers.
    layers = {a, b, m, c};
    TIOParams p;
    // When false, the file tells readers that its merged picture is not real and the layers have
    // to be composed instead.
    p.PSD_UseMergedImage = realMerged;
    return WritePSD(back, p, &layers);
}

} // namespace

// The edge cases the format names: red in the third byte of an rs24RGB
// pixel, 16-bit gray natively as rs16g and otherwise as rs24RGB.
TEST(PSDRead, PixelFormatsOfPlainAndNativeReads)
{
    MakeFixtures();
    TPSDRead rgb;
    ReadPSDFile(At("pt_RGB_rle.psd"), rgb);
    ASSERT_FALSE(rgb.Aborted);
    ASSERT_EQ(rgb.Bitmap.PixelFormat(), rs24RGB);
    // The fixture's top left block of 8 by 8 pixels is pure red, so the bytes have to be 0, 0,
    // 255.
    EXPECT_EQ((std::array{rgb.Bitmap.ScanLine(0)[0], rgb.Bitmap.ScanLine(0)[1], rgb.Bitmap.ScanLine(0)[2]}),
        (std::array<uint8_t, 3>{0, 0, 255}));
    TPSDRead native, plain;
    ReadPSDFile(At("im_gray16.psd"), native, kNative);
    ReadPSDFile(At("im_gray16.psd"), plain);
    EXPECT_EQ(native.Bitmap.PixelFormat(), rs16g);
    EXPECT_EQ(plain.Bitmap.PixelFormat(), rs24RGB);
    uint16_t w;
    // Byte 10 of a 16-bit row is pixel 5, and byte 15 of an rs24RGB row is the first byte of that
    // same pixel. The plain read has to hold the high byte of the native sample.
    std::memcpy(&w, native.Bitmap.ScanLine(3) + 10, 2);
    EXPECT_EQ(plain.Bitmap.ScanLine(3)[15], w >> 8);
}

// Headers the format does not accept, and depth/mode combinations this
// reader does not take, fail without a picture.
TEST(PSDRead, UnacceptedHeadersAndUntakenCombinationsFail)
{
    // The recognised column separates two kinds of refusal. The first five rows break the header
    // rules (version, channel count, depth, mode), so detection already says no. The other six
    // have a valid header and are recognised as PSD, yet the reader does not take their depth and
    // mode together.
    const struct {
        uint16_t version, channels, depth, mode;
        bool recognised;
    } cases[] = {{3, 3, 8, 3, false}, {1, 0, 8, 3, false}, {1, 25, 8, 3, false}, {1, 3, 17, 3, false},
        {1, 3, 8, 10, false}, {1, 1, 32, 1, true}, {1, 3, 16, 7, true}, {1, 3, 8, 5, true}, {1, 3, 4, 3, true},
        {1, 1, 16, 2, true}, {1, 1, 8, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, mode " + std::to_string(c.mode));
        TDoc d;
        d.Version = c.version;
        d.Channels = c.channels;
        d.Depth = c.depth;
        d.Mode = c.mode;
        // Far more data than any of these headers asks for (25 channels of 4 by 2 bytes need 200),
        // so a failure cannot come from missing pixels.
        d.Merged.assign(4096, 0x55);
        const std::vector<uint8_t> f = Build(d);
        TRSReadOnlyMemoryStream s(f.data(), f.size());
        // Detection is checked on a stream of its own, and reading below starts again from the
        // bytes.
        EXPECT_EQ(RSIsPSDStream(s), c.recognised);
        TPSDRead r;
        ReadPSD(f, r);
        EXPECT_TRUE(r.Aborted);
        EXPECT_TRUE(r.Bitmap.IsEmpty());
    }
}

// 32-bit floats become 16-bit samples through the 1/2.2 power, clamped to
// 0..1 (negative, NaN and infinite values included); the fourth channel is alpha.
TEST(PSDRead, FloatSamplesAreClampedThroughTheGamma)
{
    // One value for each branch: negative, not a number, in range, and above 1.
    const float v[4] = {-1.0f, std::nanf(""), 0.25f, 2.0f};
    const float inf = std::numeric_limits<float>::infinity();
    TDoc d;
    d.Depth = 32;
    d.Channels = 4;
    d.Width = 4;
    d.Height = 1;
    // Each colour channel starts one value later than the one before, so at x = 0 the three
    // channels hold -1, NaN and 0.25. Swapped channels or pixels would then be noticed. Alpha
    // keeps the plain order but ends in infinity.
    for (int c = 0; c < 4; ++c)
        for (int x = 0; x < 4; ++x) AppendFloat(d.Merged, c == 3 ? (x == 3 ? inf : v[x]) : v[(x + c) % 4]);
    TPSDRead r;
    ReadPSD(Build(d), r, kNative);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Bitmap.PixelFormat(), rsRGB48);
    const auto expect16 = [](float f) {
        // NaN fails the comparison with 0 just as negative values do, so both give 0. 2.0 is
        // limited to 1 and gives 65535; 0.25 becomes about 0.5325 before scaling. The product is
        // cut, not rounded.
        return f > 0 ? uint16_t(std::trunc(std::pow(std::min(double(f), 1.0), 1 / 2.2) * 65535)) : uint16_t(0);
    };
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 3; ++c) {
            uint16_t got;
            std::memcpy(&got, r.Bitmap.ScanLine(0) + 6 * x + 2 * c, 2);
            EXPECT_EQ(got, expect16(v[(x + c) % 4])) << x << "," << c;
        }
    const TRSBitmap* a = r.Bitmap.ExistingAlphaChannel();
    ASSERT_TRUE(a);
    // The alpha goes through the same curve but is scaled to 8 bits: 0.25 gives 135.79, cut to
    // 135, and infinity gives 255.
    EXPECT_EQ((std::array{a->ScanLine(0)[0], a->ScanLine(0)[1], a->ScanLine(0)[2], a->ScanLine(0)[3]}),
        (std::array<uint8_t, 4>{0, 0, uint8_t(std::trunc(std::pow(0.25, 1 / 2.2) * 255)), 255}));
}

// A cut anywhere leaves no picture, and hostile counts and lengths fail (or
// drop the layer they belong to) without reading or allocating past the file.
TEST(PSDRead, TruncatedAndHostileFilesFailCleanly)
{
    TRSFileLayers layers;
    const std::vector<uint8_t> good = LayeredDocument(true, layers);
    // Starts with an empty file and goes on in steps of 37 bytes, which lands in the header, the
    // resources, the layer records and the pixel data without trying each length.
    for (size_t cut = 0; cut < good.size(); cut += 37) {
        TPSDRead r;
        ReadPSD(std::vector<uint8_t>(good.begin(), good.begin() + cut), r, kLayers);
        EXPECT_TRUE(r.Aborted) << "cut at " << cut;
        EXPECT_TRUE(r.Bitmap.IsEmpty());
    }
    // 26 bytes of header and 4 for the empty colour-mode length, so the length of the resources
    // stands at offset 30. The offsets below follow from it by reading the lengths in the file, so
    // they stay right when the writer changes what it stores in the resources.
    const size_t resources = 26 + 4;
    const size_t section = resources + 4 + RSGetBE32(&good[resources]);
    const size_t info = section + 4; // the layer info length
    // The layer count takes two bytes, and the first record follows at once.
    const size_t count = info + 4, record = count + 2;
    // A record begins with its rectangle, four 32-bit numbers, and the channel count comes after
    // them.
    const size_t channels = record + 16; // of the first record
    // Start of the merged data, where its two-byte compression code stands.
    const size_t merged = section + 4 + RSGetBE32(&good[section]);
    // Each case overwrites one field of the good file. The third coordinate of the rectangle, at
    // record + 8, is the bottom edge. In the channel list, the length of the first channel lies 4
    // bytes after the channel count: two for the count itself and two for the channel's id.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
        int bytes;
        bool fails;
    } cases[] = {{"resource section length", resources, 0x7FFFFFFF, 4, true},
        {"layer section length", section, 0x7FFFFFF0, 4, true}, {"layer info length", info, 0x7FFFFFF0, 4, true},
        {"layer count", count, 0x7FFF, 2, true}, {"channel count", channels, 0x1000, 2, true},
        {"channel length", channels + 4, 0x7FFFFFFF, 4, true},
        {"layer bottom", record + 8, 0x7FFFFFF0, 4, false}, // the layer is left out
        {"merged compression", merged, 2, 2, true}, {"merged row count", merged + 2, 0xFFFF, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one damaged field does not hide the effect of the
        // next.
        std::vector<uint8_t> f = good;
        if (c.bytes == 2)
            RSPutBE16(&f[c.at], uint16_t(c.value));
        else
            RSPutBE32(&f[c.at], c.value);
        TPSDRead r;
        ReadPSD(f, r, kLayers);
        EXPECT_EQ(r.Aborted, c.fails);
        EXPECT_EQ(r.Bitmap.IsEmpty(), c.fails);
        if (!c.fails) {
            // The damaged record is "Back", which has no mask, so exactly one entry of the four is
            // missing.
            EXPECT_EQ(r.Layers.size(), layers.size() - 1);
        }
    }
    // A layer channel in a compression this reader does not take drops that
    // layer. The channel data starts behind the last record, whose name
    // "Screen" (length byte, name, one padding byte of 1) and Unicode name
    // (signature, key, length, data) end the records.
    std::vector<uint8_t> f = good;
    // The length byte and the six letters make 7 bytes, and one byte of padding fills them to 8.
    // The signature and key of the Unicode name are part of the pattern, so the length searched
    // for follows right behind it.
    const std::vector<uint8_t> screen = {6, 'S', 'c', 'r', 'e', 'e', 'n', 1, '8', 'B', 'I', 'M', 'l', 'u', 'n', 'i'};
    const auto name = std::search(f.begin(), f.end(), screen.begin(), screen.end());
    ASSERT_NE(name, f.end());
    const size_t lengthAt = size_t(name - f.begin()) + screen.size();
    // Skips the 4 length bytes and the name data, which ends the last record. What follows is the
    // first channel of the first layer, beginning with its compression code.
    const size_t firstData = lengthAt + 4 + RSGetBE32(&f[lengthAt]);
    // Layer channels are stored with codes 0 to 3, so 7 is a method that does not exist.
    RSPutBE16(&f[firstData], 7);
    TPSDRead r;
    ReadPSD(f, r, kLayers);
    EXPECT_FALSE(r.Aborted);
    ASSERT_EQ(r.Layers.size(), layers.size() - 1);
    // The damaged channel belongs to "Back"; the layers behind it must still be found, which needs
    // the reader to skip by the recorded channel lengths.
    EXPECT_EQ(r.Layers[0].Name, "Masked");
}

// Without a real merged picture the layers are merged (the masked layer
// through its mask, the multiplied and screened ones by their operations), as
// psd-tools composes them; the mask becomes an invisible mask layer.
TEST(PSDRead, DocumentWithoutMergedPictureGivesTheMergeOfItsLayers)
{
    TRSFileLayers layers;
    const std::string path = At("nomerged.psd");
    WriteFileBytes(path, LayeredDocument(false, layers));
    const TTools t = PsdTools(path, true);
    ASSERT_TRUE(t.Ok) << t.Error;
    TPSDRead r;
    // Neither layers nor a native format are asked for, so the bitmap itself has to be the merge.
    ReadPSDFile(path, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_FALSE(r.Params.PSD_UseMergedImage);
    ASSERT_EQ(r.Bitmap.PixelFormat(), rs24RGB);
    // psd-tools composes over white, so our transparency has to be blended with white before the
    // colours can be compared.
    r.Bitmap.RemoveAlphaChannel(true, clWhite);
    // Two units are allowed because both sides round while blending the layers.
    EXPECT_EQ(CompareRGB(r.Bitmap, t.Composite, 3, 2), "");

    TPSDRead withLayers;
    ReadPSDFile(path, withLayers, kLayers);
    // Three layers and the mask, which is the entry at index 2, behind the layer it belongs to.
    ASSERT_EQ(withLayers.Layers.size(), 4u);
    const TRSFileLayer& mask = withLayers.Layers[2];
    EXPECT_TRUE(mask.IsMask);
    EXPECT_FALSE(mask.Visible);
    EXPECT_EQ(mask.Bitmap.PixelFormat(), rs8g);
    EXPECT_EQ((std::array{mask.PosX, mask.PosY, mask.Bitmap.Width(), mask.Bitmap.Height()}), (std::array{6, 6, 12, 6}));
    EXPECT_EQ(withLayers.Layers[1].Operation, 4);
    // The file holds opacity as one byte, so the value read may be off by half a step of 1/255.
    EXPECT_NEAR(withLayers.Layers[1].Opacity, 0.8, 0.5 / 255);
    EXPECT_EQ(withLayers.Layers[3].Operation, 11);
}

namespace {

// A document without a real merged picture, read without its layers, gives
// psd-tools' composite of them.
void ExpectMergeLikePsdTools(const std::string& file)
{
    // Compares a plain read with the composite at a tolerance of two units. The check of
    // PSD_UseMergedImage makes sure that the merged picture in the file was declared not real, as
    // otherwise the comparison would say nothing about merging.
    SCOPED_TRACE(file);
    MakeFixtures();
    const TTools t = PsdTools(At(file), true);
    ASSERT_TRUE(t.Ok) << t.Error;
    TPSDRead r;
    ReadPSDFile(At(file), r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_FALSE(r.Params.PSD_UseMergedImage);
    r.Bitmap.RemoveAlphaChannel(true, clWhite);
    EXPECT_EQ(CompareRGB(r.Bitmap, t.Composite, 3, 2), "");
}

} // namespace

// Clipping layers are drawn over their base only, inside its alpha and
// mask and with its opacity, and not at all under a hidden base; one before
// any base is drawn as it is. The merge is psd-tools' composite.
TEST(PSDRead, ClippingLayersAreMergedWithTheirBase)
{
    ExpectMergeLikePsdTools("pt_clipping.psd");
    TPSDRead layers;
    ReadPSDFile(At("pt_clipping.psd"), layers, kLayers);
    // One letter for each layer from bottom to top: "c" for a clipping layer that is not cropped,
    // "-" for a cropped one that is not clipping. A "?" appears when the two flags agree, which
    // must not happen.
    std::string clipping;
    for (const TRSFileLayer& l : layers.Layers)
        if (!l.IsMask) clipping += l.Clipping ? (l.Cropped ? "?" : "c") : (l.Cropped ? "-" : "?");
    // Read against the fixture: the early clip, its successor "Base", three clips on that base,
    // "Screen", the hidden base and the clip above it.
    EXPECT_EQ(clipping, "c-ccc--c") << "clipping layers are not Cropped";
    // Written again, the layers keep their clipping.
    TIOParams p;
    TPSDRead again;
    ReadPSD(WritePSD(layers.Bitmap, p, &layers.Layers), again, kLayers);
    // The sizes are compared first because the loop indexes both lists. They include the entry for
    // the mask of "Base".
    ASSERT_EQ(again.Layers.size(), layers.Layers.size());
    for (size_t i = 0; i < again.Layers.size(); ++i) EXPECT_EQ(again.Layers[i].Clipping, layers.Layers[i].Clipping);
}

// Groups are not kept, but the layers of a hidden group are hidden, also in
// the merge, which is psd-tools' composite.
TEST(PSDRead, LayersOfAHiddenGroupAreHidden)
{
    ExpectMergeLikePsdTools("pt_groups.psd");
    TPSDRead layers;
    ReadPSDFile(At("pt_groups.psd"), layers, kLayers);
    // Builds one string of names and visibility, so a wrong order, a missing layer and a wrong
    // flag all show in a single comparison. The records that open and close groups must not turn
    // up in it as layers.
    std::string shown;
    for (const TRSFileLayer& l : layers.Layers) shown += l.Name + (l.Visible ? "+ " : "- ");
    // "In inner" is the telling one: it and its own group are visible, but the group around them
    // is hidden. "Hidden in shown" stays hidden by its own flag, although its group is shown.
    EXPECT_EQ(shown, "Under+ In hidden- In inner- In shown+ Hidden in shown- Over+ ");
}

// A negative layer count (the merged picture owns the first transparency
// channel) is recorded in the reserved flag and read as its magnitude.
TEST(PSDRead, NegativeLayerCountSetsTheReservedFlag)
{
    MakeFixtures();
    // Both documents hold the same layer descriptions; the first was written with a count of -4,
    // the second with 4.
    for (const auto& [file, negative] : {std::pair{"pt_gray8_layers.psd", true}, {"pt_rgb8_layers.psd", false}}) {
        TPSDRead r;
        ReadPSDFile(At(file), r, kLayers);
        ASSERT_FALSE(r.Aborted) << file;
        EXPECT_EQ(r.Params.PSD_Reserved, negative) << file;
        // Four layers plus one entry for the mask of "Masked". The sign of the count must not
        // change that.
        EXPECT_EQ(r.Layers.size(), 5u) << file;
    }
}

// PSD_Text reads the one layer of that name; with a real merged picture and
// a single layer, the layer's transparency becomes the picture's, at its place.
TEST(PSDRead, NamedLayerAndSingleLayerTransparency)
{
    TRSFileLayers layers;
    const std::vector<uint8_t> f = LayeredDocument(true, layers);
    TPSDRead named;
    // The picture is then the layer at its own size, 15 pixels wide instead of the document's 40,
    // with the layer's alpha of 160.
    ReadPSD(f, named, {.Layers = false, .Native = true, .ParamsOnly = false, .Text = "Screen", .Thumbnail = false});
    ASSERT_FALSE(named.Aborted);
    EXPECT_EQ(named.Bitmap.Width(), 15);
    EXPECT_EQ(named.Bitmap.ExistingAlphaChannel()->ScanLine(3)[3], 160);
    TPSDRead missing;
    // A name that no layer has is a failure; the reader must not fall back to the merged picture.
    ReadPSD(f, missing, {.Layers = false, .Native = true, .ParamsOnly = false, .Text = "Nobody", .Thumbnail = false});
    EXPECT_TRUE(missing.Aborted);

    TRSBitmap merged;
    merged.AllocateAndFill(40, 30, clWhite, 255);
    // Takes "Masked" without the mask entry behind it, so this document has a single layer and no
    // mask.
    TRSFileLayers one = {layers[1]};
    TIOParams p;
    TPSDRead single;
    ReadPSD(WritePSD(merged, p, &one), single, kLayers);
    ASSERT_FALSE(single.Aborted);
    const TRSBitmap* a = single.Bitmap.ExistingAlphaChannel();
    ASSERT_TRUE(a);
    // The layer is placed at 4, 5, so the document's corner lies outside it and becomes
    // transparent, although the merged picture was written as opaque.
    EXPECT_EQ(a->ScanLine(0)[0], 0) << "beyond the layer";
    // Column 14 of the document is column 10 of the layer, whose alpha is 10 * 12 = 120. The
    // layer's opacity of 0.8 is not multiplied in, as that would give 96.
    EXPECT_EQ(a->ScanLine(5)[4 + 10], 120);
    // Row 14 and column 23 are the layer's last row and column, with 19 * 12 = 228; a placement
    // off by one would miss it.
    EXPECT_EQ(a->ScanLine(14)[4 + 19], 228);
}

// The resources travel: resolution, IPTC, XMP, EXIF and the thumbnail, which
// with GetThumbnail is the picture.
TEST(PSDRead, ResourcesRoundTrip)
{
    TRSBitmap merged;
    merged.AllocateAndFill(40, 30, RSRGBToColor(10, 20, 30), 255);
    TIOParams p;
    // The two resolutions differ, so a swap of the axes would be noticed.
    p.SetDpiX(240);
    p.SetDpiY(120);
    p.IPTC_Info.AddStringItem(2, 120, "A caption");
    p.SetXMP_Info("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>");
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Maker";
    // 0.125 is exact in binary, which allows the plain equality check after reading.
    p.SetEXIF_ExposureTime(0.125);
    auto thumb = std::make_unique<TRSBitmap>();
    // The size and colour differ from the main picture, so the width alone shows below which of
    // the two was returned.
    thumb->AllocateAndFill(16, 12, RSRGBToColor(200, 0, 0), 255);
    p.EXIF_Bitmap.reset(std::move(thumb));
    const std::vector<uint8_t> f = WritePSD(merged, p, nullptr);
    TPSDRead r;
    ReadPSD(f, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Params.DpiX(), 240);
    EXPECT_EQ(r.Params.DpiY(), 120);
    ASSERT_EQ(r.Params.IPTC_Info.Count(), 1);
    EXPECT_EQ(r.Params.IPTC_Info.StringItem(0), "A caption");
    EXPECT_EQ(r.Params.XMP_Info(), p.XMP_Info());
    EXPECT_TRUE(r.Params.EXIF_HasEXIFData);
    EXPECT_EQ(r.Params.EXIF_Make, "Maker");
    EXPECT_EQ(r.Params.EXIF_ExposureTime(), 0.125);
    ASSERT_TRUE(r.Params.EXIF_Bitmap);
    EXPECT_EQ(r.Params.EXIF_Bitmap->Width(), 16);
    // The presence of a thumbnail must not replace the picture unless it is asked for.
    EXPECT_EQ(r.Bitmap.Width(), 40);
    TPSDRead t;
    ReadPSD(f, t, {.Layers = false, .Native = false, .ParamsOnly = false, .Text = "", .Thumbnail = true});
    ASSERT_FALSE(t.Aborted);
    EXPECT_EQ(t.Bitmap.Width(), 16);
    EXPECT_EQ(t.Bitmap.Height(), 12);
}

// An embedded profile is applied with colour management on, and the record
// then holds the profile of the converted pixels, so a later save does not
// describe them with the file's profile again; natively the pixels stay and
// the bitmap carries the file's profile.
TEST(PSDRead, AppliedProfileIsNotWrittenAgain)
{
    TRSBitmap merged;
    // Red is 200, found in byte 2 of a pixel; that byte tells below whether the colours were
    // converted.
    merged.AllocateAndFill(8, 4, RSRGBToColor(200, 40, 90), 255);
    TIOParams p;
    p.InputICCProfile().Assign(TRSICC::BuiltInAdobeRGB());
    const std::vector<uint8_t> f = WritePSD(merged, p, nullptr);
    // Colour management is a global setting shared by all tests. The old value is put back right
    // after the read and before the first assertion, since a failing ASSERT leaves the test at
    // once.
    const bool cms = RSGlobalSettings().EnableCMS();
    RSGlobalSettings().SetEnableCMS(true);
    TPSDRead r;
    ReadPSD(f, r);
    RSGlobalSettings().SetEnableCMS(cms);
    ASSERT_FALSE(r.Aborted);
    EXPECT_NE(r.Bitmap.ScanLine(0)[2], 200) << "converted from Adobe RGB";
    EXPECT_FALSE(r.Params.InputICCProfile() == TRSICC::BuiltInAdobeRGB());
    // After the conversion the pixels are in the output space, so the input profile on record has
    // to be that one. Otherwise the next read would convert them a second time.
    EXPECT_TRUE(r.Params.InputICCProfile() == r.Params.OutputICCProfile());
    const std::vector<uint8_t> again = WritePSD(r.Bitmap, r.Params, nullptr);
    TPSDRead back;
    // Reading natively shows the profile that was stored in the second file without applying it to
    // the pixels.
    ReadPSD(again, back, kNative);
    EXPECT_TRUE(back.Params.InputICCProfile() == r.Params.OutputICCProfile());

    TPSDRead native;
    ReadPSD(f, native, kNative);
    // The native read keeps 200 and hands the Adobe RGB profile on with the bitmap, so the colours
    // can still be interpreted later.
    EXPECT_EQ(native.Bitmap.ScanLine(0)[2], 200);
    EXPECT_TRUE(native.Bitmap.InputICCProfile() == TRSICC::BuiltInAdobeRGB());
}

// Every operation with a blend key comes back as itself; the others are
// written as "norm" and read as 0.
TEST(PSDRead, BlendKeysRoundTrip)
{
    // The expected pairs are written out here independently of PSDBlendKey, so a change in the
    // codec's table fails the test even if writing and reading still agree with each other.
    const std::map<uint8_t, std::string> keys = {{2, "diff"}, {3, "fdiv"}, {4, "mul"}, {8, "lite"}, {9, "dark"},
        {11, "scrn"}, {13, "smud"}, {14, "over"}, {15, "hLit"}, {17, "sLit"}, {18, "div"}, {19, "idiv"}, {25, "vLit"},
        {27, "pLit"}, {30, "lLit"}, {34, "hue"}, {35, "sat"}, {36, "colr"}, {37, "lum"}};
    TRSBitmap merged;
    merged.AllocateAndFill(4, 4, clWhite, 255);
    TRSFileLayers layers;
    // Each operation from 0 to 43 gets a layer of its own at the index equal to its number, which
    // is what the last loop relies on.
    for (uint8_t op = 0; op < 44; ++op) {
        TRSFileLayer l;
        l.Bitmap.AllocateAndFill(2, 2, clBlack, 255);
        l.Operation = op;
        layers.push_back(l);
        const auto k = keys.find(op);
        EXPECT_EQ(PSDBlendKey(op), k == keys.end() ? "norm" : k->second) << int(op);
    }
    TIOParams p;
    TPSDRead r;
    ReadPSD(WritePSD(merged, p, &layers), r, kLayers);
    ASSERT_EQ(r.Layers.size(), layers.size());
    // Operation 4 comes back as 4, while 5 has no key, is stored as "norm" and so returns as 0.
    for (uint8_t op = 0; op < 44; ++op) EXPECT_EQ(r.Layers[op].Operation, keys.count(op) ? op : 0) << int(op);
}

// At 16 bits CMYK and Lab keep the high byte of each sample; Lab's a and b
// are stored with 128 added.
TEST(PSDRead, SixteenBitCMYKAndLabTakeTheHighByte)
{
    // One row for each channel, one column for each pixel. Values such as 0x12FF tell cutting from
    // rounding: the high byte is 0x12, whereas rounding would give 0x13. Lab uses the first three
    // rows.
    const uint16_t samples[4][2] = {{0x12FF, 0xFE01}, {0x8000, 0x7FFF}, {0x0080, 0xFFFF}, {0xAB00, 0x0001}};
    for (const uint16_t mode : {uint16_t(4), uint16_t(9)}) {
        SCOPED_TRACE(mode == 4 ? "CMYK" : "Lab");
        TDoc d;
        d.Depth = 16;
        d.Mode = mode;
        d.Channels = mode == 4 ? 4 : 3;
        d.Width = 2;
        d.Height = 1;
        // The file stores whole channels one after the other, so the channel is the outer loop; in
        // the bitmap the samples of a pixel lie side by side.
        for (int c = 0; c < d.Channels; ++c)
            for (int x = 0; x < 2; ++x) RSAppendBE16(d.Merged, samples[c][x]);
        TPSDRead r;
        ReadPSD(Build(d), r, kNative);
        ASSERT_FALSE(r.Aborted);
        ASSERT_EQ(r.Bitmap.PixelFormat(), mode == 4 ? rsCMYK : rsCIELab);
        // In Lab the file's 0x80 stands for zero. The second channel's 0x8000 therefore gives
        // 0x00, and its 0x7FFF gives 0x7F - 128 = -1, kept as the byte 0xFF. Lightness and the
        // CMYK channels have no such offset.
        for (int c = 0; c < d.Channels; ++c)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(r.Bitmap.ScanLine(0)[d.Channels * x + c],
                    uint8_t((samples[c][x] >> 8) - (mode == 9 && c > 0 ? 128 : 0)))
                    << "channel " << c << ", pixel " << x;
    }
}

// Multichannel documents show their first channel as gray and keep no
// transparency; duotone reads as gray; bitmap rows are inverted on the way in
// and out.
TEST(PSDRead, MultichannelDuotoneAndBitmapModes)
{
    TDoc multi;
    multi.Mode = 7;
    multi.Channels = 2;
    // Two channels of 4 by 2 samples: the tens are the first channel, the small numbers the
    // second, so it is clear from a value where it came from.
    multi.Merged = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8};
    TPSDRead m;
    ReadPSD(Build(multi), m, kNative);
    ASSERT_FALSE(m.Aborted);
    ASSERT_EQ(m.Bitmap.PixelFormat(), rs8g);
    // The last pixel of the second row is the eighth sample of the first channel.
    EXPECT_EQ(m.Bitmap.ScanLine(1)[3], 80);
    EXPECT_FALSE(m.Bitmap.ExistingAlphaChannel());

    // The same data under another mode, so the different treatment of the second channel comes
    // from the mode alone.
    TDoc duo = multi;
    duo.Mode = 8;
    TPSDRead d;
    ReadPSD(Build(duo), d, kNative);
    ASSERT_EQ(d.Bitmap.PixelFormat(), rs8g);
    ASSERT_TRUE(d.Bitmap.ExistingAlphaChannel()) << "the second channel of a gray document is its transparency";
    // Third sample of the second channel.
    EXPECT_EQ(d.Bitmap.ExistingAlphaChannel()->ScanLine(0)[2], 3);

    TDoc bits;
    bits.Mode = 0;
    bits.Depth = 1;
    bits.Channels = 1;
    // Ten pixels need two bytes for each row, so the four data bytes are two rows, and the last
    // six bits of a row are padding.
    bits.Width = 10;
    bits.Merged = {0x80, 0x40, 0xFF, 0x00};
    TPSDRead b;
    ReadPSD(Build(bits), b, kNative);
    ASSERT_FALSE(b.Aborted);
    ASSERT_EQ(b.Bitmap.PixelFormat(), rs1g);
    EXPECT_EQ(b.Bitmap.ScanLine(0)[0], 0x7F) << "black (1 in the file) is 0";
    // 0x40 inverted is 0xBF. Only the top two bits are pixels, numbers 8 and 9, and the mask
    // leaves the padding out of the comparison.
    EXPECT_EQ(b.Bitmap.ScanLine(0)[1] & 0xC0, 0x80);
    TIOParams p;
    TPSDRead back;
    // Writing has to invert as well; if just one direction did, the second read would return the
    // opposite picture.
    ReadPSD(WritePSD(b.Bitmap, p, nullptr), back, kNative);
    ASSERT_EQ(back.Bitmap.PixelFormat(), rs1g);
    for (int32_t y = 0; y < 2; ++y) {
        EXPECT_EQ(back.Bitmap.ScanLine(y)[0], b.Bitmap.ScanLine(y)[0]);
        EXPECT_EQ(back.Bitmap.ScanLine(y)[1] & 0xC0, b.Bitmap.ScanLine(y)[1] & 0xC0);
    }
}
