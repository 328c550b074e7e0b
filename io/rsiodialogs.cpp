/*
 * Connects the two dialog calls of TRastrumIO to whichever dialog implementation is registered at
 * that moment. A call packs its arguments into a request, runs the dialog and returns the chosen
 * name; an empty string means cancelled or nobody registered. The registered pointer and the
 * vector-view flag are process-wide atomics. The atomic covers the pointer alone, so the
 * implementation must outlive a dialog that is still running when it is removed.
 */
#include "io/rsiodialogs.h"

#include "io/rastrumio.h"
#include "meta/rsioparams.h"

#include <atomic>

namespace {

std::atomic<TRSIODialogs*> gDialogs{nullptr};
std::atomic<bool> gVectorViewCreated{false};

// OverwritePrompt is not a parameter here and keeps its default of false; the save call sets it
// afterwards.
TRSIODialogRequest MakeRequest(const std::string& initialDir, const std::string& fileName, TRSShowFormats showFormats,
    int32_t autoSetFilterFileType, int32_t filterDefault, const std::string& filter, const std::string& title,
    bool alwaysAnimate, const std::string& extendedFilters, int32_t filterIndex)
{
    TRSIODialogRequest r;
    r.InitialDir = initialDir;
    r.FileName = fileName;
    r.ShowFormats = showFormats;
    r.AutoSetFilterFileType = autoSetFilterFileType;
    r.FilterDefault = filterDefault;
    r.Filter = filter;
    r.Title = title;
    r.AlwaysAnimate = alwaysAnimate;
    r.ExtendedFilters = extendedFilters;
    r.FilterIndex = filterIndex;
    return r;
}

} // namespace

void RSSetIODialogs(TRSIODialogs* dialogs)
{
    gDialogs.store(dialogs);
}

TRSIODialogs* RSIODialogs()
{
    return gDialogs.load();
}

void RSSetVectorViewCreated(bool value)
{
    gVectorViewCreated.store(value);
}

bool RSVectorViewCreated()
{
    return gVectorViewCreated.load();
}

// ------------------------------------------------- the I/O object's dialogs

std::string TRastrumIO::ExecuteOpenDialog(const std::string& initialDir, const std::string& fileName,
    TRSShowFormats showFormats, int32_t autoSetFilterFileType, int32_t filterDefault, const std::string& filter,
    const std::string& title, bool alwaysAnimate, const std::string& extendedFilters, int32_t filterIndex)
{
    // Read once into a local, so the null test and the call below use the same object even if the
    // registration changes in between.
    TRSIODialogs* dialogs = RSIODialogs();
    if (!dialogs) return {};
    const TRSIODialogRequest request = MakeRequest(initialDir, fileName, showFormats, autoSetFilterFileType,
        filterDefault, filter, title, alwaysAnimate, extendedFilters, filterIndex);
    TRSIODialogResult result;
    // A confirmed run with an empty name counts as cancelled too, and the params then keep their
    // old image index.
    if (!dialogs->ExecuteOpen(*this, request, result) || result.FileName.empty()) return {};
    Params().SetImageIndex(result.ImageIndex);
    return result.FileName;
}

std::string TRastrumIO::ExecuteSaveDialog(const std::string& initialDir, const std::string& fileName,
    TRSShowFormats showFormats, int32_t autoSetFilterFileType, int32_t filterDefault, const std::string& filter,
    const std::string& title, bool alwaysAnimate, const std::string& extendedFilters, int32_t filterIndex,
    bool overwritePrompt)
{
    TRSIODialogs* dialogs = RSIODialogs();
    if (!dialogs) return {};
    TRSIODialogRequest request = MakeRequest(initialDir, fileName, showFormats, autoSetFilterFileType, filterDefault,
        filter, title, alwaysAnimate, extendedFilters, filterIndex);
    request.OverwritePrompt = overwritePrompt;
    TRSIODialogResult result;
    // The result's ImageIndex is ignored here: a frame choice matters only for opening.
    if (!dialogs->ExecuteSave(*this, request, result)) return {};
    return result.FileName;
}
