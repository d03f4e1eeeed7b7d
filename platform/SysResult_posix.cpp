// The system's codes on POSIX: errno, sorted, with strerror's text.
#include "platform/SysResult.h"

#include <cerrno>
#include <cstring>

namespace {
// strerror_r comes in two kinds: the XSI one answers 0 and fills the buffer, GNU's answers the text.
[[maybe_unused]] const char* Chosen(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* Chosen(const char* text, const char*) { return text; }
}   // namespace

SysFailure SysFailureOf(long code) {
    switch (code) {
    case 0: return SYS_OK;
    case EEXIST: return SYS_EXISTS;
    case ENOENT:
    case ENOTDIR: return SYS_NOT_FOUND;
    // Never possible at that place, as Windows' ERROR_CANNOT_MAKE; a permission is not this.
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EMLINK: return SYS_CANNOT_MAKE;
    // A folder something is mounted on or runs in, a program being run: held, not refused.
    case EBUSY:
    case ETXTBSY: return SYS_IN_USE;
    default: return SYS_OTHER;
    }
}

std::string SysErrorText(long code) {
    char buffer[256] = "";
    const char* text = Chosen(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    return text && *text ? text : "error " + std::to_string(code);
}

long LastSysErrorCode() { return errno; }
