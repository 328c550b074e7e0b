/*
 * Fetches an http, https or ftp address into a stream with libcurl, blocking the caller until the
 * transfer ends. RSDownload checks the address, configures an easy handle and passes a TTransfer
 * from its own stack to both callbacks. OnData stores and counts the bytes, OnProgress reports the
 * percentage, and both stop the transfer once the abort flag is non-zero. The libcurl code, the
 * abort flag and WriteFailed then decide the result, in that order. Bytes written before a failure
 * stay in the stream.
 */
#include "io/rsdownload.h"

#include "core/base/rssettings.h"
#include "core/stream/rsstream.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace {

std::string LowerAscii(std::string s)
{
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void InitCurlOnce()
{
    // Concurrent first downloads must not run the global setup twice.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The pointers are borrowed from RSDownload's arguments and need to stay valid only while the
// transfer runs.
struct TTransfer {
    TRSStream* Into = nullptr;
    const std::atomic<uint8_t>* Aborting = nullptr;
    const std::function<void(int32_t)>* Progress = nullptr;
    int64_t Received = 0;
    int64_t MaxBytes = 0;
    // Starts at -1 so that 0 percent is reported too.
    int32_t LastPercent = -1;
    bool WriteFailed = false;
};

// Returning anything but the byte count makes libcurl end the transfer with a write error.
size_t OnData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    if (t->Aborting->load() != 0) return 0;
    // Tested before writing: with a limit of 1000 and 900 received, a block of 200 is refused
    // whole and the stream keeps 900.
    if (t->Received + int64_t(bytes) > t->MaxBytes) {
        t->WriteFailed = true;
        return 0;
    }
    // An exception must not unwind through libcurl's C code, so it becomes a flag.
    try {
        t->Into->WriteBuffer(data, int64_t(bytes));
    } catch (...) {
        t->WriteFailed = true;
        return 0;
    }
    t->Received += int64_t(bytes);
    return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<TTransfer*>(user);
    if (t->Aborting->load() != 0) return 1;
    // The total is 0 while the size is unknown. At 500 of 2000 bytes this reports 25, and at 510
    // it stays silent.
    if (total > 0 && t->Progress && *t->Progress) {
        const int32_t percent = int32_t(now * 100 / total);
        if (percent != t->LastPercent) {
            t->LastPercent = percent;
            (*t->Progress)(percent);
        }
    }
    return 0;
}

} // namespace

bool RSIsURL(const std::string& name)
{
    const std::string l = LowerAscii(name.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0 || l.rfind("ftp://", 0) == 0;
}

TRSDownloadResult RSDownload(const std::string& url, TRSStream& into, const std::atomic<uint8_t>& aborting,
    const std::function<void(int32_t)>& progress, int64_t maxBytes)
{
    TRSDownloadResult result;
    if (!RSIsURL(url)) {
        result.Error = "unsupported address";
        return result;
    }
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.Error = "cannot start a transfer";
        return result;
    }
    TTransfer t;
    t.Into = &into;
    t.Aborting = &aborting;
    t.Progress = &progress;
    t.MaxBytes = maxBytes;
    const TRSGlobalSettings& settings = RSGlobalSettings();
    const std::string proxy = settings.ProxyAddress();
    const std::string proxyUser = settings.ProxyUser();
    const std::string proxyPassword = settings.ProxyPassword();

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Only the three schemes, also after redirects.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.*");
    // An HTTP status of 400 or above fails the transfer, so an error page is not taken for the
    // picture.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L); // passive transfers
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L); // binary
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Limits the connection phase only, not the whole transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    struct curl_slist* headers = nullptr;
    // libcurl does not copy this list, so it is freed only after the transfer.
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!proxy.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
        if (!proxyUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        }
    } else {
        // Never pick a proxy up from the environment: only the settings choose one.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Without this libcurl never calls OnProgress, and an abort would go unseen while no data
    // arrives.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        result.Ok = true;
        char* type = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
            std::string ct = LowerAscii(type);
            // "image/jpeg; charset=x" is cut to "image/jpeg", which gives ".jpeg".
            ct = ct.substr(0, ct.find(';'));
            const size_t slash = ct.find('/');
            if (slash != std::string::npos) result.Extension = "." + ct.substr(slash + 1);
        } else if (LowerAscii(url).rfind("ftp://", 0) == 0) {
            const size_t dot = url.find_last_of('.');
            const size_t slash = url.find_last_of('/');
            // The dot must follow the last slash, so one in the host name does not count. At most
            // the dot and ten characters are kept.
            if (dot != std::string::npos && dot > slash) result.Extension = LowerAscii(url.substr(dot, 11));
        }
    } else if (aborting.load() != 0) {
        // Tested ahead of WriteFailed and the libcurl code, since an abort also surfaces as a
        // libcurl error.
        result.Error = "aborted";
    } else if (t.WriteFailed) {
        result.Error = "the download is too large or cannot be stored";
    } else {
        result.Error = curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}
