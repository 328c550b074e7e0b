/*
 * Keeps the log file name and the mutex that guards it in function-local statics, built on first
 * use, so static initialisers elsewhere can already log. Each access holds the mutex, so the name
 * cannot change while a line is being written and threads take turns.
 */
#include "core/base/rslog.h"

#include "core/base/rstext.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

std::mutex& LogLock()
{
    static std::mutex m;
    return m;
}

std::string& LogName()
{
    static std::string name;
    return name;
}

} // namespace

std::string RSDebugLogFileName()
{
    std::lock_guard<std::mutex> g(LogLock());
    return LogName();
}

void RSSetDebugLogFileName(const std::string& fileName)
{
    std::lock_guard<std::mutex> g(LogLock());
    LogName() = fileName;
}

void DebugLog(const std::string& message)
{
    std::lock_guard<std::mutex> g(LogLock());
    if (LogName().empty()) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // Only the text is converted; the file name goes to fopen unchanged.
    const std::string line = RSUtf8ToCp1252(std::string(stamp) + " : " + message) + "\n";
    if (FILE* f = std::fopen(LogName().c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fflush(f);
        std::fclose(f);
    }
}
