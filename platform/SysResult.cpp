// SysResult: building a failure from the system's code, and its one-line text.
#include "platform/SysResult.h"

SysResult SysResult::Last(const char* operation, const std::string& path, const std::string& other) {
    return WithCode(LastSysErrorCode(), operation, path, other);
}

SysResult SysResult::WithCode(long code, const char* operation, const std::string& path, const std::string& other) {
    SysResult result = Refused(SysFailureOf(code), operation, path, SysErrorText(code));
    result.code = code;
    result.other = other;
    return result;
}

SysResult SysResult::Refused(SysFailure failure, const char* operation, const std::string& path,
                             const std::string& reason) {
    SysResult result;
    // A system that reported no code still failed the call.
    result.failure = failure == SYS_OK ? SYS_OTHER : failure;
    result.operation = operation;
    result.path = path;
    result.reason = reason;
    return result;
}

std::string SysResult::Text() const {
    if (failure == SYS_OK) return std::string();
    return std::string(operation) + " " + path + (other.empty() ? std::string() : " to " + other) + ": " + reason;
}
