// The lock name shared by both platforms' updater locks.
#include "platform/UpdaterLock.h"
#include "platform/RegistryStore.h"

std::string UpdaterLockName(const std::string& registryKey) {
    // Folded as the registry folds names, separators made one, no leading or trailing one.
    std::string key;
    for (char c : registryKey) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == '\\' && (key.empty() || key.back() == '\\')) continue;
        key.push_back(c);
    }
    // Both spellings of the user's root name one store.
    if (size_t prefix = CurrentUserPrefixLength(key)) key.replace(0, prefix, "hkey_current_user\\");
    while (!key.empty() && key.back() == '\\') key.pop_back();
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    static const char hex[] = "0123456789abcdef";
    std::string name = "MoxUpdater-";
    for (int shift = 60; shift >= 0; shift -= 4) name.push_back(hex[(h >> shift) & 15]);
    return name;
}
