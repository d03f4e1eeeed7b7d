// What a platform call that can fail came to: on failure the operation, its path and the system's own code with its text.
#pragma once

#include <string>

// The system's codes (errno, GetLastError) sorted into what callers act on; each platform file
// decides which of its codes go where.
enum SysFailure {
    SYS_OK = 0,
    SYS_EXISTS,   // something is at the path already
    SYS_NOT_FOUND,   // the path, or a folder on its way, is missing or is no folder
    SYS_CANNOT_MAKE,   // it can never be made there: read-only or full disk, too many entries
    SYS_IN_USE,   // another program holds the file for a moment: a later try may do
    SYS_OTHER   // anything else, access denied among it
};

// A failure is written to the event log once, by whoever decides what it means for the update
// ("move D:\game\tracks\one.trk: Not a directory"); the player's texts never show it.
class SysResult {
public:
    SysResult() = default;   // success
    // The failure the calling thread's last system call reported (errno, GetLastError).
    static SysResult Last(const char* operation, const std::string& path, const std::string& other = std::string());
    // A failure with a code of the system's own kind, for calls that answer their code.
    static SysResult WithCode(long code, const char* operation, const std::string& path,
                              const std::string& other = std::string());
    // A failure found without a system call (a name that cannot be used, say).
    static SysResult Refused(SysFailure failure, const char* operation, const std::string& path,
                             const std::string& reason);

    explicit operator bool() const { return failure == SYS_OK; }
    SysFailure Failure() const { return failure; }
    long Code() const { return code; }   // 0 when success or no system call failed
    const std::string& Reason() const { return reason; }
    // "operation path[ to other]: reason"; empty on success.
    std::string Text() const;

private:
    SysFailure failure = SYS_OK;
    long code = 0;
    const char* operation = "";
    std::string path;
    std::string other;
    std::string reason;
};

inline bool operator==(const SysResult& result, SysFailure failure) { return result.Failure() == failure; }
inline bool operator!=(const SysResult& result, SysFailure failure) { return result.Failure() != failure; }

// The platform's sorting and text of one of its codes (SysResult_posix.cpp, SysResult_win32.cpp).
SysFailure SysFailureOf(long code);
std::string SysErrorText(long code);
long LastSysErrorCode();
