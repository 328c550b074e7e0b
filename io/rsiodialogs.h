// The open and save dialogs as the I/O object sees them. TRastrumIO has no
// screen, so it asks an implementation that the Qt side registers when its
// library starts (dialogs/); without one the dialog calls end as cancelled.
#pragma once

#include <cstdint>
#include <string>

class TRastrumIO;

// Which formats a built dialog filter lists, in this order.
enum TRSShowFormats : uint8_t {
    rssfImagesAndVideos = 0,
    rssfImagesOnly,
    rssfVideosOnly,
    rssfAllOnly,
    rssfLayerFormatsOnly,
    rssfLayerFormatsPriority,
    rssfMultiImagesAndVideos,
    rssfMultiImagesOnly,
};

// What ExecuteOpenDialog and ExecuteSaveDialog hand to the dialog.
struct TRSIODialogRequest {
    std::string InitialDir;
    std::string FileName;
    TRSShowFormats ShowFormats = rssfImagesAndVideos;
    int32_t AutoSetFilterFileType = -1; // file type passed to the filter builder
    int32_t FilterDefault = -1; // file type whose entry is preselected when > 0
    std::string Filter; // used as the filter (no building) when not empty
    std::string Title;
    bool AlwaysAnimate = false;
    std::string ExtendedFilters;
    int32_t FilterIndex = 1;
    bool OverwritePrompt = false; // save dialog only
};

// What the dialog gives back after a confirmed run.
struct TRSIODialogResult {
    std::string FileName;
    int32_t ImageIndex = 0; // the frame chosen in the preview (open dialog)
};

class TRSIODialogs {
public:
    virtual ~TRSIODialogs() = default;
    // Run the dialog modally for io; true when the user confirmed a name.
    virtual bool ExecuteOpen(TRastrumIO& io, const TRSIODialogRequest& request, TRSIODialogResult& result) = 0;
    virtual bool ExecuteSave(TRastrumIO& io, const TRSIODialogRequest& request, TRSIODialogResult& result) = 0;
};

// Installs the implementation (null removes it). The caller keeps it alive
// while it is installed.
void RSSetIODialogs(TRSIODialogs* dialogs);
TRSIODialogs* RSIODialogs();

// Set by the constructor of the vector-object view: from then on save
// dialogs offer the vector formats (object files, combined files).
void RSSetVectorViewCreated(bool value);
bool RSVectorViewCreated();
