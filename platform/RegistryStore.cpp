// What both registry stores share: how a key path names its root.
#include "platform/RegistryStore.h"

namespace {
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}   // namespace

size_t CurrentUserPrefixLength(const std::string& path) {
    for (const char* prefix : {"HKEY_CURRENT_USER", "HKCU"}) {
        size_t n = 0;
        while (prefix[n] && n < path.size() && Upper(path[n]) == prefix[n]) ++n;
        if (!prefix[n] && n < path.size() && (path[n] == '\\' || path[n] == '/')) return n + 1;
    }
    return 0;
}
