/*
 * Keeps ICC profiles as plain byte vectors and opens them with LittleCMS just for the length of a
 * call. The built-in profiles are generated in memory on first use, saved to bytes and kept in
 * function-local statics; the CMYK one is sampled from a simple ink model through two sRGB/Lab
 * transforms. TRSICCTransform opens two such byte holders, builds a LittleCMS transform and keeps
 * that handle alone. The two shared CMYK transforms at the end are built from the built-in
 * profiles in the same way. Failure shows as empty bytes or a null handle rather than an
 * exception, except when reading from a stream.
 */
#include "core/pixels/rsicc.h"

#include "core/stream/rsstream.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// Saves in two passes: the call with a null buffer yields the size, the second fills the bytes. A
// failure in either gives an empty vector, which TRSICC takes as "no profile".
std::vector<uint8_t> SaveToMemory(cmsHPROFILE h)
{
    std::vector<uint8_t> out;
    cmsUInt32Number n = 0;
    if (!h || !cmsSaveProfileToMem(h, nullptr, &n) || n == 0) return out;
    out.resize(n);
    if (!cmsSaveProfileToMem(h, out.data(), &n)) out.clear();
    return out;
}

void WriteText(cmsHPROFILE h, cmsTagSignature sig, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(h, sig, mlu);
    // cmsWriteTag stores its own copy, so the text object is freed here whatever becomes of the
    // profile.
    cmsMLUfree(mlu);
}

std::vector<uint8_t> MakeSRGB()
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    std::vector<uint8_t> b = SaveToMemory(h);
    if (h) cmsCloseProfile(h);
    return b;
}

std::vector<uint8_t> MakeAdobeRGB()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    // The three channels share one curve. The profile takes copies, so the curve is freed exactly
    // once, right after creation.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    if (!h) return {};
    WriteText(h, cmsSigProfileDescriptionTag, "Adobe RGB (1998) compatible");
    WriteText(h, cmsSigCopyrightTag, "No copyright, use freely");
    std::vector<uint8_t> b = SaveToMemory(h);
    cmsCloseProfile(h);
    return b;
}

// The built-in press profile: a CMYK output profile sampled from a
// subtractive model with full gray-component replacement over sRGB.
struct PressCargo {
    cmsHTRANSFORM rgbToLab;
    cmsHTRANSFORM labToRgb;
};

// LittleCMS calls this for each grid node of the CMYK table. Each colour channel is the light left
// by its own ink times the light left by black: inks (1, 0, 0, 0.5) give RGB (0, 0.5, 0.5), which
// the sRGB transform then turns into Lab.
int SampleCMYKToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    auto* c = static_cast<PressCargo*>(cargo);
    double ink[4];
    for (int i = 0; i < 4; ++i) ink[i] = in[i] / 65535.0;
    double rgb[3] = {(1 - ink[0]) * (1 - ink[3]), (1 - ink[1]) * (1 - ink[3]), (1 - ink[2]) * (1 - ink[3])};
    cmsCIELab lab;
    cmsDoTransform(c->rgbToLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// The inverse of SampleCMYKToLab: black takes all the darkness the three channels share, and the
// other inks make up the rest. RGB (0.5, 0.25, 0) has a maximum of 0.5, so black is 0.5 and the
// inks are 0, 0.5 and 1; the forward model gives the same RGB back.
int SampleLabToCMYK(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    auto* c = static_cast<PressCargo*>(cargo);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(c->labToRgb, &lab, rgb, 1);
    // The grid covers Lab colours outside sRGB, for which the floating-point transform can leave
    // 0..1.
    for (double& v : rgb) v = std::clamp(v, 0.0, 1.0);
    double mx = std::max({rgb[0], rgb[1], rgb[2]});
    double k = 1 - mx;
    for (int i = 0; i < 3; ++i) {
        // Pure black has a maximum of 0; the test avoids dividing by it and prints with black ink
        // alone.
        double ink = mx > 0 ? 1 - rgb[i] / mx : 0;
        out[i] = cmsUInt16Number(std::lround(std::clamp(ink, 0.0, 1.0) * 65535));
    }
    out[3] = cmsUInt16Number(std::lround(std::clamp(k, 0.0, 1.0) * 65535));
    return 1;
}

// Builds the profile in the order LittleCMS needs: the transforms first, as both samplers use them
// through the cargo, then header fields, tables, tags and saving. Without both transforms the
// result is empty.
std::vector<uint8_t> MakeCMYK()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    PressCargo cargo{
        cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE),
        cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE)};
    std::vector<uint8_t> bytes;
    if (cargo.rgbToLab && cargo.labToRgb) {
        cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
        cmsSetProfileVersion(h, 4.3);
        cmsSetDeviceClass(h, cmsSigOutputClass);
        cmsSetColorSpace(h, cmsSigCmykData);
        cmsSetPCS(h, cmsSigLabData);
        cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
        WriteText(h, cmsSigProfileDescriptionTag, "Rastrum CMYK press");
        WriteText(h, cmsSigCopyrightTag, "No copyright, use freely");
        cmsWriteTag(h, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ*>(cmsD50_XYZ()));

        cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
        // Nine nodes on each of four ink axes make 6561 samples; the Lab table below has 33 on
        // three axes, 35937 samples. Colours in between are interpolated.
        cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
        cmsStageSampleCLut16bit(clut, SampleCMYKToLab, &cargo, 0);
        // lutAtoB/lutBtoA layouts need their curve sets around the table.
        cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
        // Inserting a stage hands it to the pipeline, which is why the stages are never freed one
        // by one, just the two pipelines.
        cmsPipelineInsertStage(a2b, cmsAT_END, clut);
        cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 4);
        cmsStage* clut2 = cmsStageAllocCLut16bit(nullptr, 33, 3, 4, nullptr);
        cmsStageSampleCLut16bit(clut2, SampleLabToCMYK, &cargo, 0);
        cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
        cmsPipelineInsertStage(b2a, cmsAT_END, clut2);
        cmsPipelineInsertStage(b2a, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
        cmsWriteTag(h, cmsSigAToB0Tag, a2b);
        cmsWriteTag(h, cmsSigBToA0Tag, b2a);
        // Every intent uses the same tables.
        cmsLinkTag(h, cmsSigAToB1Tag, cmsSigAToB0Tag);
        cmsLinkTag(h, cmsSigAToB2Tag, cmsSigAToB0Tag);
        cmsLinkTag(h, cmsSigBToA1Tag, cmsSigBToA0Tag);
        cmsLinkTag(h, cmsSigBToA2Tag, cmsSigBToA0Tag);
        cmsPipelineFree(a2b);
        cmsPipelineFree(b2a);
        bytes = SaveToMemory(h);
        cmsCloseProfile(h);
    }
    // The samplers ran while the tables were filled, so nothing in the saved bytes refers to these
    // transforms any more.
    if (cargo.rgbToLab) cmsDeleteTransform(cargo.rgbToLab);
    if (cargo.labToRgb) cmsDeleteTransform(cargo.labToRgb);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

// Maps our layouts to LittleCMS format codes. Inverted CMYK gets the reversed format, so callers
// need not flip the bytes themselves.
cmsUInt32Number LcmsType(TRSICCPixel p)
{
    switch (p) {
    case TRSICCPixel::BGR8:
        return TYPE_BGR_8;
    case TRSICCPixel::RGB8:
        return TYPE_RGB_8;
    case TRSICCPixel::BGRA8:
        return TYPE_BGRA_8;
    case TRSICCPixel::RGB16:
        return TYPE_RGB_16;
    case TRSICCPixel::Gray8:
        return TYPE_GRAY_8;
    case TRSICCPixel::CMYK8:
        return TYPE_CMYK_8;
    case TRSICCPixel::CMYK8Inverted:
        return TYPE_CMYK_8_REV;
    case TRSICCPixel::CMYK16:
        return TYPE_CMYK_16;
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------

void TRSICC::LoadFromBuffer(const void* data, int64_t size)
{
    if (!data || size <= 0) {
        FData.clear();
        return;
    }
    auto* p = static_cast<const uint8_t*>(data);
    FData.assign(p, p + size);
}

void TRSICC::LoadFromStream(TRSStream& stream, int64_t size)
{
    if (size <= 0) {
        FData.clear();
        return;
    }
    // The size is held against what the stream has left before memory is taken, and FData is
    // replaced after the read, so a failed read keeps the old profile.
    if (size > stream.Remaining()) throw ERSException("Stream read error");
    std::vector<uint8_t> b(static_cast<size_t>(size));
    stream.ReadBuffer(b.data(), size);
    FData = std::move(b);
}

void TRSICC::SaveToStream(TRSStream& stream) const
{
    if (!FData.empty()) stream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

bool TRSICC::LoadFromFile(const std::string& fileName)
{
    std::ifstream f(fileName, std::ios::binary);
    if (!f) return false;
    FData.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool TRSICC::IsValid() const
{
    // Data below 132 bytes is refused without asking LittleCMS; Description, ColorSpace and the
    // transform constructor use the same limit.
    if (FData.size() < 132) return false;
    cmsHPROFILE h = cmsOpenProfileFromMem(FData.data(), cmsUInt32Number(FData.size()));
    if (!h) return false;
    cmsCloseProfile(h);
    return true;
}

std::string TRSICC::Description() const
{
    if (FData.size() < 132) return {};
    cmsHPROFILE h = cmsOpenProfileFromMem(FData.data(), cmsUInt32Number(FData.size()));
    if (!h) return {};
    std::string r;
    char buf[256];
    // The buffer bounds the text: a longer description is cut to fit 255 characters and the
    // terminator.
    if (cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", buf, sizeof buf) > 0) r = buf;
    cmsCloseProfile(h);
    return r;
}

uint32_t TRSICC::ColorSpace() const
{
    if (FData.size() < 132) return 0;
    cmsHPROFILE h = cmsOpenProfileFromMem(FData.data(), cmsUInt32Number(FData.size()));
    if (!h) return 0;
    uint32_t r = uint32_t(cmsGetColorSpace(h));
    cmsCloseProfile(h);
    return r;
}

const TRSICC& TRSICC::BuiltInSRGB()
{
    // A local static is initialised once even when several threads arrive together. If generation
    // fails, the empty profile stays for the life of the process.
    static const TRSICC p = [] {
        TRSICC r;
        r.FData = MakeSRGB();
        return r;
    }();
    return p;
}

const TRSICC& TRSICC::BuiltInAdobeRGB()
{
    static const TRSICC p = [] {
        TRSICC r;
        r.FData = MakeAdobeRGB();
        return r;
    }();
    return p;
}

const TRSICC& TRSICC::BuiltInCMYK()
{
    static const TRSICC p = [] {
        TRSICC r;
        r.FData = MakeCMYK();
        return r;
    }();
    return p;
}

void TRSICC::AssignSRGBProfile()
{
    Assign(BuiltInSRGB());
}
void TRSICC::AssignAdobeRGBProfile()
{
    Assign(BuiltInAdobeRGB());
}
void TRSICC::AssignCMYKProfile()
{
    Assign(BuiltInCMYK());
}

// ---------------------------------------------------------------------------

TRSICCTransform::TRSICCTransform(
    const TRSICC& input, TRSICCPixel inputPixel, const TRSICC& output, TRSICCPixel outputPixel, int32_t intent)
{
    // Returning early leaves FHandle null, so IsValid is false and Apply does nothing.
    if (input.Size() < 132 || output.Size() < 132) return;
    cmsHPROFILE in = cmsOpenProfileFromMem(input.Data(), cmsUInt32Number(input.Size()));
    cmsHPROFILE out = cmsOpenProfileFromMem(output.Data(), cmsUInt32Number(output.Size()));
    if (in && out) {
        cmsUInt32Number flags = 0;
        // LittleCMS leaves extra channels alone unless told to copy them, so this flag carries
        // alpha across; it applies when both sides have a fourth byte.
        if (inputPixel == TRSICCPixel::BGRA8 && outputPixel == TRSICCPixel::BGRA8) flags |= cmsFLAGS_COPY_ALPHA;
        FHandle = cmsCreateTransform(
            in, LcmsType(inputPixel), out, LcmsType(outputPixel), cmsUInt32Number(std::clamp(intent, 0, 3)), flags);
    }
    // A finished transform no longer needs its profiles, so both are closed whether or not it was
    // created.
    if (in) cmsCloseProfile(in);
    if (out) cmsCloseProfile(out);
}

TRSICCTransform::~TRSICCTransform()
{
    if (FHandle) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(FHandle));
}

void TRSICCTransform::Apply(const void* source, void* destination, int32_t count) const
{
    // On an invalid transform the destination is left as it was, so callers must test IsValid if
    // they rely on the output.
    if (FHandle && count > 0)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(FHandle), source, destination, cmsUInt32Number(count));
}

const TRSICCTransform* RSCMYKFromRGBTransform()
{
    // Building this static also builds the two profiles it names. A failed build is not tried
    // again: each later call returns null.
    static const TRSICCTransform t(
        TRSICC::BuiltInSRGB(), TRSICCPixel::RGB16, TRSICC::BuiltInCMYK(), TRSICCPixel::CMYK16, INTENT_PERCEPTUAL);
    return t.IsValid() ? &t : nullptr;
}

const TRSICCTransform* RSRGBFromCMYKTransform()
{
    static const TRSICCTransform t(
        TRSICC::BuiltInCMYK(), TRSICCPixel::CMYK16, TRSICC::BuiltInSRGB(), TRSICCPixel::RGB16, INTENT_PERCEPTUAL);
    return t.IsValid() ? &t : nullptr;
}
