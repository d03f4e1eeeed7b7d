// The event log: a file opened for appending, one flushed line per event, shared by all threads.
#include "platform/EventLog.h"

#include "platform/UrlAuthority.h"
#include "platform/PlainText.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

std::mutex logLock;   // workers log too; each line is written whole under it
std::FILE* logFile = nullptr;
int holders = 0;   // calls of the library that hold the log open

}   // namespace

bool SetEventLog(const std::string& path) {
    std::lock_guard<std::mutex> hold(logLock);
    if (logFile) std::fclose(logFile);
    logFile = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
    return path.empty() || logFile;
}

void SetEventLogFromEnvironment() {
    const char* path = std::getenv("MOXUPDATER_LOG");
    if (path && *path) SetEventLog(path);
}

void HoldEventLogFromEnvironment() {
    std::lock_guard<std::mutex> hold(logLock);
    if (holders++ > 0) return;
    const char* path = std::getenv("MOXUPDATER_LOG");
    if (logFile || !path || !*path) return;
    logFile = std::fopen(path, "ab");
}

void ReleaseEventLog() {
    std::lock_guard<std::mutex> hold(logLock);
    if (holders > 0 && --holders > 0) return;
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
}

void LogEvent(const std::string& text) {
    std::lock_guard<std::mutex> hold(logLock);
    if (!logFile) return;
    // Names and messages from outside are in the text: one event is one line, whatever they hold.
    const std::string line = EscapeControls(WithoutPasswords(text));
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    long millis = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char stamp[40] = "";
    if (const std::tm* utc = std::gmtime(&seconds))   // its static result is read under the lock
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", utc);
    std::fprintf(logFile, "%s.%03ldZ %s\n", stamp, millis, line.c_str());
    std::fflush(logFile);
}
