// The system's codes on Windows: GetLastError, sorted, with FormatMessage's text and the number.
#include "platform/SysResult.h"
#include "platform/WideText.h"

#include <windows.h>

SysFailure SysFailureOf(long code) {
    switch (code) {
    case ERROR_SUCCESS: return SYS_OK;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return SYS_EXISTS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return SYS_NOT_FOUND;
    case ERROR_CANNOT_MAKE:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_WRITE_PROTECT: return SYS_CANNOT_MAKE;
    // Another program has the file open without sharing it, or holds a lock on part of it: a
    // scanner or an indexer lets go soon. ERROR_ACCESS_DENIED is not among them: it also means
    // a read-only file or a folder without permission, which no wait mends.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return SYS_IN_USE;
    default: return SYS_OTHER;
    }
}

// The text is in the user's language, so the number goes with it.
std::string SysErrorText(long code) {
    wchar_t* text = nullptr;
    DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // UTF-8, as the names from catalogs beside it in the log.
    std::string reason = length && text ? Utf8Text(std::wstring(text, length)) : std::string();
    if (text) LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return (reason.empty() ? std::string("error") : reason) + " (" + std::to_string(code) + ")";
}

long LastSysErrorCode() { return static_cast<long>(GetLastError()); }
