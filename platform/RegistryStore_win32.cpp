// Registry values on Windows: the real registry through the wide functions; names, paths and texts convert in WideText.
#include "platform/RegistryStore.h"
#include "platform/WideText.h"

#include <windows.h>

#include <vector>

namespace {
HKEY RootKey(RegistryRoot root) { return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Only 64-bit Windows has a 64-bit view; on 32-bit Windows KEY_WOW64_64KEY is ignored, and the
// "64-bit view" would be the store itself.
bool HasView64() {
#ifdef _WIN64
    return true;
#else
    static const bool wow64 = [] {
        BOOL is = FALSE;
        return IsWow64Process(GetCurrentProcess(), &is) && is;
    }();
    return wow64;
#endif
}

// Both builds use the 32-bit view, where the 32-bit build always kept the store. HKEY_CURRENT_USER
// is not redirected (on Windows 7 and later, and under Wine), so the flag changes nothing there.
REGSAM View(RegistryRoot root) { return root == RegistryRoot::LocalMachine64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

// A 64-bit view that is not there: the key is missing, and nothing may be made in it.
bool NoSuchView(RegistryRoot root) { return root == RegistryRoot::LocalMachine64 && !HasView64(); }
}   // namespace

bool RegistryOpenKey(RegistryRoot root, const std::string& path, const std::string& keyClass) {
    if (NoSuchView(root)) return false;
    HKEY key = nullptr;
    DWORD disposition = 0;
    std::wstring cls = WideText(keyClass);
    LONG rc = RegCreateKeyExW(RootKey(root), WideText(path).c_str(), 0, &cls[0], REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | View(root), nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool RegistryQueryValue(RegistryRoot root, const std::string& path, const std::string& name, std::string& data,
                        uint32_t& type, bool* exists) {
    if (exists) *exists = false;
    if (NoSuchView(root)) return false;
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExW(RootKey(root), WideText(path).c_str(), 0, KEY_QUERY_VALUE | View(root), &key);
    if (opened != ERROR_SUCCESS) {
        // A key that is there but refuses to be read may hold the value.
        if (exists) *exists = opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND;
        return false;
    }
    // Start with the registry's own idea of the size; grow while the value grows under us.
    std::vector<BYTE> buffer(512);
    DWORD valueType = 0;
    LONG rc;
    const std::wstring valueName = WideText(name);
    for (;;) {
        DWORD size = DWORD(buffer.size());
        rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &valueType, buffer.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            buffer.resize(size > buffer.size() ? size : buffer.size() * 2);
            continue;
        }
        if (rc == ERROR_SUCCESS) buffer.resize(size);
        break;
    }
    RegCloseKey(key);
    if (exists) *exists = rc != ERROR_FILE_NOT_FOUND;
    if (rc != ERROR_SUCCESS) return false;
    if (valueType == REG_SZ || valueType == REG_EXPAND_SZ) {
        // The text as the ANSI functions gave it where they could, its terminating zero included.
        data = NarrowText(reinterpret_cast<const wchar_t*>(buffer.data()), buffer.size() / sizeof(wchar_t));
    } else {
        data.assign(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    }
    type = valueType;
    return true;
}

SysResult RegistrySetValue(RegistryRoot root, const std::string& path, const std::string& name, uint32_t type,
                           const std::string& data) {
    if (NoSuchView(root)) return SysResult::Refused(SYS_NOT_FOUND, "set the registry value", path, "no 64-bit view");
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExW(RootKey(root), WideText(path).c_str(), 0, KEY_SET_VALUE | View(root), &key);
    if (opened != ERROR_SUCCESS) return SysResult::WithCode(opened, "open the registry key", path);
    LONG rc;
    if (type == REG_TYPE_SZ || type == REG_TYPE_EXPAND_SZ) {
        const std::wstring text = WideText(data);
        rc = RegSetValueExW(key, WideText(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(text.data()),
                            DWORD(text.size() * sizeof(wchar_t)));
    } else {
        rc = RegSetValueExW(key, WideText(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                            DWORD(data.size()));
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? SysResult() : SysResult::WithCode(rc, "set the registry value", path + name);
}

bool RegistryKeyExists(RegistryRoot root, const std::string& path) {
    if (NoSuchView(root)) return false;
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExW(RootKey(root), WideText(path).c_str(), 0, KEY_QUERY_VALUE | View(root), &key);
    if (opened == ERROR_SUCCESS) RegCloseKey(key);
    return opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND;
}

SysResult RegistryDeleteValue(RegistryRoot root, const std::string& path, const std::string& name) {
    if (NoSuchView(root)) return SysResult();
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExW(RootKey(root), WideText(path).c_str(), 0, KEY_SET_VALUE | View(root), &key);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return SysResult();
    if (opened != ERROR_SUCCESS) return SysResult::WithCode(opened, "open the registry key", path);
    LONG rc = RegDeleteValueW(key, WideText(name).c_str());
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND
                   ? SysResult()
                   : SysResult::WithCode(rc, "remove the registry value", path + name);
}

// The registry has no folder of its own.
void SetRegistryStoreRoot(const std::string& folder) {}
std::string RegistryStoreRoot() { return std::string(); }
std::string JournalFolder(const std::string& installFolder) { return installFolder; }
// Registry writes are whole or not at all: nothing is left behind.
void RegistryRemoveStaleTemporaries(RegistryRoot root, const std::string& path) {}
