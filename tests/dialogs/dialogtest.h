// Shared pieces of the dialog tests: a small multi-frame format of the tests'
// own, pictures made by Pillow, and running a real dialog offscreen with a
// function that drives it once it shows.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;
class TOpenRastrumDialog;
class TRSPreviewPanel;
class TRSBitmap;

// "Frames Test" (file type 5100, ".tfr"): count frames of width x height,
// frame i filled with the colour FramesColour(i). Registered once.
constexpr int32_t kFramesType = 5100;
void RegisterFramesCodec();
std::vector<uint8_t> FramesFile(int32_t count, int32_t width, int32_t height);
// Red, green, blue of frame i.
void FramesColour(int32_t frame, uint8_t& r, uint8_t& g, uint8_t& b);

// Writes a picture with Pillow: `make` is a Python expression giving the
// image, or a list of frames (Image is imported), saved to path with the
// keyword arguments in `save` ("", "quality=90", "duration=100").
void PillowWrite(const std::string& path, const std::string& make, const std::string& save = "");

// Runs the dialog; drive is called once it shows and should close it
// (accept or reject); a dialog still open afterwards is rejected.
bool RunDialog(TOpenRastrumDialog& dialog, const std::function<void(QFileDialog&, TRSPreviewPanel*)>& drive);
// Makes path the dialog's current file and waits until the preview of it
// ended; false when that did not happen in time.
bool SelectAndPreview(QFileDialog& dialog, TRSPreviewPanel& panel, const std::string& path);
// Confirms the dialog as its Open/Save button does.
void Accept(QFileDialog& dialog);
// The modal widget that opens while fn runs, handed to inspect (then closed).
void WithModal(const std::function<void()>& fn, const std::function<void(QWidget*)>& inspect);
