// Downloads a whole resource named by an "http://", "https://" or "ftp://"
// address into a stream, through libcurl.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class TRSStream;

struct TRSDownloadResult {
    bool Ok = false;
    std::string Extension; // from the content type (".png") or the FTP path
    std::string Error; // why it failed
};

// True for the three schemes downloads accept (compared case-insensitively).
bool RSIsURL(const std::string& name);

// Proxy settings come from the global settings. Stops when aborting becomes
// non-zero; progress gets percents when the length is known. Downloads larger
// than maxBytes fail.
TRSDownloadResult RSDownload(const std::string& url, TRSStream& into, const std::atomic<uint8_t>& aborting,
    const std::function<void(int32_t)>& progress, int64_t maxBytes = int64_t(1) << 31);
