// A small codec of the tests' own ("RSTEST" + size + resolution + 24-bit rows),
// registered as internal format 5000 (".tst") and as plug-in format 8100
// (".tsp", with a content recogniser), and a scratch folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class TRSBitmap;

constexpr int32_t kTestType = 5000;
constexpr int32_t kTestPluginType = 8100;

// Registers both formats once; also installs the test codec for the given
// built-in ids (to exercise paths such as the JPEG stream header).
void RegisterTestCodec(std::initializer_list<int32_t> alsoAs = {});

// Bytes of a test-format file: width x height, resolution, pixel (x, y) = (x, y, x + y).
std::vector<uint8_t> TestImage(int32_t width, int32_t height, int32_t dpiX = 96, int32_t dpiY = 96);
// Fills a bitmap the way TestImage does.
void FillTestPattern(TRSBitmap& bitmap);
bool HasTestPattern(TRSBitmap& bitmap);

// Behaviour switches of the test codec.
struct TTestCodecControl {
    std::atomic<int32_t> RowDelayMs{0}; // sleep per row while reading
    std::atomic<bool> FailWriteHalfway{false};
    std::atomic<int32_t> Reads{0};
    std::atomic<int32_t> Writes{0};
};
TTestCodecControl& TestCodec();

std::string ScratchDir();
std::string ScratchFile(const std::string& name);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> ReadBytes(const std::string& path);
