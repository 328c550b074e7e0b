// The table of codecs: which reader, writer and recogniser serve a file-type id.
#include "codecs/rscodec.h"

#include "codecs/rspeek.h"
#include "core/base/rssettings.h"
#include "meta/rsfileformats.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The built-in ids are small: their entries are also kept where a look-up
// needs no lock (detection asks the table a score of times per file).
constexpr int32_t kDirectIds = 64;

struct TCodecTable {
    std::mutex Lock;
    std::map<int32_t, std::unique_ptr<TRSCodecEntry>> Codecs;
    // Replaced entries stay alive: a load may still hold one.
    std::vector<std::unique_ptr<TRSCodecEntry>> Retired;
    std::atomic<const TRSCodecEntry*> Direct[kDirectIds] = {};
};

TCodecTable& Table()
{
    static TCodecTable table;
    return table;
}

} // namespace

// The registration functions of the codecs this build defines, in the order of
// codecs/rscodecs.inc, ending with nullptr (generated at build time). Referencing
// them here also links every built codec out of a static library.
extern void (*const RSBuiltCodecs[])();

namespace {

std::once_flag g_codecsOnce;
std::atomic<bool> g_codecsReady{false};
thread_local bool t_registeringBuiltIns = false;

// The built-in codecs register first, so that a codec installed later (a
// plug-in, a test) replaces the built-in one of its id. Once they are in, a
// look-up costs one flag.
void EnsureCodecs()
{
    if (g_codecsReady.load(std::memory_order_acquire) || t_registeringBuiltIns) return;
    std::call_once(g_codecsOnce, [] {
        t_registeringBuiltIns = true;
        for (auto reg = RSBuiltCodecs; *reg; ++reg) (*reg)();
        t_registeringBuiltIns = false;
        g_codecsReady.store(true, std::memory_order_release);
    });
}

} // namespace

void RSRegisterCodec(int32_t fileType, TRSCodecEntry entry)
{
    EnsureCodecs();
    TCodecTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Lock);
    std::unique_ptr<TRSCodecEntry>& slot = t.Codecs[fileType];
    if (slot) t.Retired.push_back(std::move(slot));
    slot = std::make_unique<TRSCodecEntry>(std::move(entry));
    if (fileType >= 0 && fileType < kDirectIds) t.Direct[fileType].store(slot.get(), std::memory_order_release);
}

const TRSCodecEntry* RSGetCodec(int32_t fileType)
{
    EnsureCodecs();
    TCodecTable& t = Table();
    if (fileType >= 0 && fileType < kDirectIds) return t.Direct[fileType].load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Codecs.find(fileType);
    return it == t.Codecs.end() ? nullptr : it->second.get();
}

bool RSCodecRecognises(int32_t fileType, TRSStream& stream)
{
    const TRSCodecEntry* codec = RSGetCodec(fileType);
    if (!codec || !codec->Recognise) return false;
    TRSPositionKeeper keep(stream);
    return codec->Recognise(stream);
}

namespace {

// The format registry asks the table whether a format can be read or written here.
bool CodecCapability(int32_t fileType, bool write)
{
    const TRSCodecEntry* codec = RSGetCodec(fileType);
    return codec && (write ? bool(codec->Write) : bool(codec->Read));
}

const bool kCapabilityHookInstalled = (RSSetCodecCapabilityHook(&CodecCapability), true);

} // namespace

TRSCodecLimits TRSCodecLimits::FromSettings()
{
    const TRSGlobalSettings& settings = RSGlobalSettings();
    return TRSCodecLimits{.JPEGMaxMemory = settings.JPEGMaxMemory(),
        .JPEGMaxScans = settings.JPEGMaxScans(),
        .MaxDecodePixels = settings.MaxDecodePixels()};
}
