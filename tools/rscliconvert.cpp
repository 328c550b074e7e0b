// rastrum convert and rastrum resize.
#include "tools/rscliconvert.h"

#include "codecs/ico/ico.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/pcx/pcx.h"
#include "codecs/tiff/tiff.h"
#include "core/render/rsbitmapresample.h"
#include "meta/rsfileformats.h"
#include "tools/rscliargs.h"
#include "tools/rscligif.h"
#include "tools/rsclikeep.h"
#include "tools/rsclipicture.h"
#include "tools/rsclitext.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace rastrumcli {

namespace {

// Everything the command line asked of one run.
struct TJob {
    std::string Command;
    int32_t Index = 0;
    bool IndexGiven = false;
    TSaveChoices Save;
    int32_t Format = 0; // --format; 0: from the output name, or the input's in a folder
    std::string FormatWord;
    bool AutoOrient = false;
    TProgressMode Progress = TProgressMode::Auto;
    bool Quiet = false;
    std::optional<TGeometry> Geometry; // resize only
    TResampleFilter Filter = rfLanczos3;
};

const std::vector<TOptionSpec> kCommonOptions = {{"--index", true}, {"--quality", true}, {"--format", true},
    {"--auto-orient", false}, {"--progress", false}, {"--quiet", false}};

TJob ReadJob(const std::string& command, const TParsedArgs& a)
{
    TJob job;
    job.Command = command;
    for (const auto& [name, value] : a.Options) {
        if (name == "--index" && !ParseInt(value, 0, 1 << 30, job.Index))
            throw TUsageError{command + ": --index needs a frame number (0 or more), not '" + value + "'", command};
        if (name == "--quality" && !ParseInt(value, 1, 100, job.Save.Quality))
            throw TUsageError{command + ": --quality needs a number from 1 to 100, not '" + value + "'", command};
        if (name == "--format") {
            job.Format = FormatFromWord(value);
            if (job.Format == 0) throw TUsageError{command + ": unknown format '" + value + "'", command};
            job.FormatWord = Lower(value);
        }
        if (name == "--size") {
            TGeometry g;
            if (!ParseGeometry(value, g))
                throw TUsageError{command + ": --size needs WIDTHxHEIGHT, WIDTHx, xHEIGHT or PERCENT% (sides 1 to " +
                        "65535, '!' for exactly that size, '>' to shrink only), not '" + value + "'",
                    command};
            job.Geometry = g;
        }
        if (name == "--filter" && !ParseFilter(value, job.Filter))
            throw TUsageError{command + ": unknown filter '" + value + "' (one of: " + FilterNames() + ")", command};
    }
    job.Save.Index = job.Index;
    job.IndexGiven = a.Has("--index");
    job.AutoOrient = a.Has("--auto-orient");
    job.Quiet = a.Has("--quiet");
    job.Progress = job.Quiet ? TProgressMode::Never : a.Has("--progress") ? TProgressMode::Always : TProgressMode::Auto;
    return job;
}

// The type a single output is written in.
int32_t OutputType(const TJob& job, const TFileSpec& out)
{
    if (out.Type) return out.Type;
    if (job.Format) return job.Format;
    if (out.IsStd()) throw TUsageError{job.Command + ": standard output needs a format, as in png:-", job.Command};
    // The format the name asks for, also one this build cannot write: saving says so.
    const int32_t t = SaveTypeNamedByExtension(out.Name, false, true);
    if (t == 0)
        throw TUsageError{
            out.Name + ": cannot tell the output format from the extension '" + RSExtractFileExt(out.Name) + "'",
            job.Command};
    return t;
}

// The name of an input's output in a folder: its own name with the
// extension of the output format.
std::string FolderOutput(const TJob& job, const std::string& folder, const std::string& input, int32_t type)
{
    const fs::path in(input);
    std::string ext = job.FormatWord;
    if (ext.empty()) {
        const std::string own = Lower(in.extension().string());
        ext = !own.empty() && SaveTypeFromExtension(own, false, true) == type
            ? own.substr(1)
            : PrimaryExtension(GetFileFormatInfo(type));
    }
    return (fs::path(folder) / in.stem()).string() + "." + ext;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino;
}

void Note(const std::string& file, const std::string& what, const std::vector<std::string>& items)
{
    if (!items.empty())
        std::fprintf(stderr, "rastrum: %s: %s: %s\n", file.c_str(), what.c_str(), Join(items, "; ").c_str());
}

// A TIFF or DCX written from a file of its own type with several pages gets
// the other pages too, each added to the file as its next page. Raises TFileError.
void AddPages(
    const TJob& job, const TFileSpec& in, const TFileSpec& out, int32_t type, int32_t frames, TProgressBar& bar)
{
    for (int32_t k = 1; k < frames; ++k) {
        TPicture page;
        page.Load(in, k, bar);
        PrepareSave(page, type, job.Save);
        TIOParams& p = page.Params();
        p.SetImageIndex(k);
        TRSFileStream file(out.Name, TRSFileMode::OpenReadWrite);
        TRSProgressRec progress;
        TRSCodecRequest request(progress);
        bool added = false;
        if (type == ioTIFF) {
            added = TIFFInsertPage(file, page.Bitmap(), p, request) == k + 1;
        } else {
            // PCX pages hold 8-bit samples; k is past the last page: appended.
            p.BitsPerSample = std::min(p.BitsPerSample, 8);
            DCXWrite(file, page.Bitmap(), p, request);
            added = true;
        }
        if (!added || progress.Aborted())
            throw TFileError{out.Name, "page " + std::to_string(k) + " could not be added"};
    }
}

// The output of an input in a folder, refused when an earlier input of the
// run was written there.
TFileSpec FolderTarget(const TJob& job, const std::string& folder, const std::string& input, int32_t type,
    std::map<std::string, std::string>& written)
{
    TFileSpec out{FolderOutput(job, folder, input, type), 0};
    const auto [at, fresh] = written.emplace(fs::absolute(out.Name).lexically_normal().string(), input);
    if (!fresh) throw TFileError{out.Name, "would overwrite the picture written from " + at->second};
    return out;
}

// An icon written from an icon of several entries is written again with every
// entry from its own pixels, at its depth and in its form. Raises TFileError.
void WriteIconEntries(const TFileSpec& in, const TFileSpec& out, int32_t frames, TProgressBar& bar)
{
    std::vector<std::unique_ptr<TPicture>> pictures;
    std::vector<TRSIconEntry> entries;
    for (int32_t k = 0; k < frames; ++k) {
        pictures.push_back(std::make_unique<TPicture>());
        TPicture& entry = *pictures.back();
        entry.Load(in, k, bar);
        const TIOParams& p = entry.Params();
        const int32_t listed = k < int32_t(p.ICO_BitCount.size()) ? p.ICO_BitCount[size_t(k)] : 0;
        entries.push_back(
            {&entry.Bitmap(), listed > 0 ? listed : p.BitsPerSample * p.SamplesPerPixel, p.ICO_PNGCompressed});
    }
    TRSFileStream file(out.Name, TRSFileMode::Create);
    TRSProgressRec progress;
    TRSCodecRequest request(progress);
    ICOWriteEntries(file, entries, pictures[0]->Params(), request);
    if (progress.Aborted()) throw TFileError{out.Name, "the entries could not be written"};
}

// Reads, transforms and writes one picture. Raises TFileError.
void RunOne(const TJob& job, const TFileSpec& in, const std::string& folder, TFileSpec out, int32_t outType,
    TProgressBar& bar, std::map<std::string, std::string>& written)
{
    // An animation written as GIF keeps every frame, unless one was asked for;
    // into a folder an input keeps its own format without --format.
    const bool toGIF = folder.empty() ? outType == ioGIF : job.Format == 0 || job.Format == ioGIF;
    std::unique_ptr<TRSMemoryStream> data;
    if (job.Command == "convert" && toGIF && !job.IndexGiven && IsAnimatedGIF(in, data)) {
        if (!folder.empty()) out = FolderTarget(job, folder, in.Name, ioGIF, written);
        return ConvertAnimatedGIF(in, data.get(), out, bar);
    }
    TPicture picture;
    picture.Load(in, job.Index, bar);
    if (!job.Quiet) Note(in.Shown(), "lost", ReadLosses(picture));
    if (!folder.empty()) {
        outType = job.Format ? job.Format : picture.SourceType();
        out = FolderTarget(job, folder, in.Name, outType, written);
    }
    if (!out.IsStd() && !in.IsStd() && SameFile(in.Name, out.Name))
        throw TFileError{out.Name, "is the input itself; write to another name or folder"};
    TRSBitmap& bitmap = picture.Bitmap();
    TIOParams& params = picture.Params();
    if (job.AutoOrient) {
        const int32_t o = params.EXIF_Orientation();
        if (o >= 2 && o <= 8) {
            if (!RSApplyEXIFOrientation(bitmap, o))
                throw TFileError{in.Shown(), "not enough memory to turn it upright"};
            params.SetEXIF_Orientation(1);
            // A kept EXIF segment is written anew from the fields, which now say upright.
            if (HasEXIF(params)) params.EXIF_HasEXIFData = true;
            if (o >= 5) {
                const int32_t x = params.DpiX();
                params.SetDpiX(params.DpiY());
                params.SetDpiY(x);
            }
        }
    }
    if (job.Geometry) {
        int32_t w = 0, h = 0;
        if (!GeometrySize(*job.Geometry, bitmap.Width(), bitmap.Height(), w, h))
            throw TFileError{in.Shown(), "resizing it gives more than 65535 pixels a side"};
        bitmap.OnProgress = [&](TRSBitmap&, int32_t percent) { bar.Show("resizing", percent); };
        const bool resized = RSResample(bitmap, w, h, job.Filter);
        bitmap.OnProgress = nullptr;
        bar.Clear();
        if (Interrupted()) throw TInterrupted{};
        if (!resized)
            throw TFileError{
                in.Shown(), "not enough memory to resize to " + std::to_string(w) + "x" + std::to_string(h)};
    }
    TSaveChoices choices = job.Save;
    choices.AutoOriented = job.AutoOrient;
    // Every page of a TIFF or DCX and every entry of an icon go into a file of
    // its type, unless one was asked for.
    choices.EveryFrame = (outType == ioTIFF || outType == ioDCX || outType == ioICO) &&
        picture.SourceType() == outType && !job.IndexGiven && !job.Geometry && !out.IsStd();
    const std::vector<std::string> lost = PrepareSave(picture, outType, choices);
    // PCX pages and icons hold 8-bit samples. An icon is written once, at the
    // picture's own size (the sizes an icon was read with describe the entries
    // it had, not the picture as it is now) and at the depth of the entry read
    // when it is written unchanged (the other entries are added below).
    if (outType == ioPCX || outType == ioDCX || outType == ioICO)
        params.BitsPerSample = std::min(params.BitsPerSample, 8);
    if (outType == ioICO) {
        const bool sameEntry = picture.SourceType() == ioICO && !job.Geometry && job.Index < 32;
        const int32_t depth = sameEntry ? params.ICO_BitCount[size_t(job.Index)] : 0;
        params.ICO_Sizes.fill(TRSIcoSize{});
        params.ICO_BitCount.fill(0);
        params.ICO_BitCount[0] = depth;
    }
    picture.Save(out, outType, bar);
    if (choices.EveryFrame && outType == ioICO && picture.SourceFrames() > 1)
        WriteIconEntries(in, out, picture.SourceFrames(), bar);
    else if (choices.EveryFrame)
        AddPages(job, in, out, outType, picture.SourceFrames(), bar);
    if (job.Quiet) return;
    const std::string shown = out.IsStd() ? "(standard output)" : out.Name;
    Note(shown, "lost in " + FormatName(outType), lost);
    Note(shown, "changed in writing", picture.IO().Warnings());
}

int Run(const std::string& command, const std::vector<std::string>& args, bool resize)
{
    std::vector<TOptionSpec> options = kCommonOptions;
    if (resize) {
        options.push_back({"--size", true});
        options.push_back({"--filter", true});
    }
    const TParsedArgs a = ParseArgs(args, options, command);
    if (a.Help) throw THelpRequest{command};
    const TJob job = ReadJob(command, a);
    if (resize && !job.Geometry) throw TUsageError{command + ": --size is required", command};
    if (a.Files.size() < 2) throw TUsageError{command + ": expected IN and OUT", command};
    std::vector<std::string> inputs(a.Files.begin(), a.Files.end() - 1);
    const std::string last = a.Files.back();
    std::error_code ec;
    const bool folderMode = inputs.size() > 1 || fs::is_directory(last, ec) || last.back() == '/';
    std::string folder;
    TFileSpec out;
    int32_t outType = 0;
    if (folderMode) {
        for (const std::string& in : inputs)
            if (ParseFileSpec(in).IsStd())
                throw TUsageError{command + ": standard input cannot be read into a folder", command};
        if (!fs::is_directory(last, ec)) {
            if (last.back() != '/')
                throw TUsageError{command + ": with several inputs the last argument must be a folder", command};
            fs::create_directories(last, ec);
            if (ec) throw TFileError{last, ec.message()};
        }
        folder = last;
    } else {
        out = ParseFileSpec(last);
        outType = OutputType(job, out);
    }
    int status = 0;
    std::map<std::string, std::string> written;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const TFileSpec in = ParseFileSpec(inputs[i]);
        TProgressBar bar(job.Progress);
        bar.SetSubject(inputs.size() > 1
                ? "[" + std::to_string(i + 1) + "/" + std::to_string(inputs.size()) + "] " + in.Shown()
                : in.Shown());
        try {
            RunOne(job, in, folder, out, outType, bar, written);
        } catch (const TFileError& e) {
            bar.Clear();
            std::fprintf(stderr, "rastrum: %s: %s\n", e.File.c_str(), e.Reason.c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace

int ConvertCommand(const std::vector<std::string>& args)
{
    return Run("convert", args, false);
}

int ResizeCommand(const std::vector<std::string>& args)
{
    return Run("resize", args, true);
}

} // namespace rastrumcli
