// The retry rule for file operations, and the moves and renames that follow it.
#include "platform/FileRetry.h"

#include "platform/FileSystem.h"

#include <chrono>
#include <thread>

// Runs an operation until it reports something other than SYS_IN_USE or the tries run out,
// sleeping on the calling thread in between; the move and the rename pass their call through it.
SysResult RetryWhileInUse(const std::function<SysResult()>& operation) {
    for (int retry = 0;; ++retry) {
        SysResult result = operation();
        // Checked before the sleep: 40 retries mean at most 41 runs.
        if (result.Failure() != SYS_IN_USE || retry == IN_USE_RETRIES) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(IN_USE_PAUSE_MS));
    }
}

SysResult MovePatiently(const std::string& from, const std::string& to) {
    return RetryWhileInUse([&] { return MoveFileTo(from, to); });
}

SysResult RenamePatiently(const std::string& from, const std::string& to) {
    return RetryWhileInUse([&] { return RenameReplacing(from, to); });
}
