// RegistryKey: typed values of one key; each operation opens (or creates) the key and lets go.
#include "MoxDepot/RegistryKey.h"
#include "platform/EventLog.h"

#include <cstring>
#include <utility>

namespace {
const char* const kStringClass = "REG_SZ";
const char* const kNumberClass = "REG_DWORD";

// Taken by value, so that a text handed over is stored without a copy.
std::string StringData(std::string value) {
    value.resize(std::strlen(value.c_str()));   // the characters up to the first zero, and the zero
    value.push_back('\0');
    return value;
}

std::string NumberData(uint32_t value) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = char((value >> (8 * i)) & 0xFF);
    return data;
}

// The steps every carry-over takes, for a value of type T that read and write handle.
template <typename T, typename Read, typename Write, typename Merge>
SysResult CarryOver(RegistryKey& key, const std::string& name, Read read, Write write, const Merge& merge) {
    if (key.Root() != RegistryRoot::LocalMachine) return SysResult();
    RegistryKey older(key.Path(), RegistryRoot::LocalMachine64);
    T old{};
    const RegistryRead was = read(older, old);
    if (was == RegistryRead::Missing) return SysResult();
    const std::string where = "the 64-bit registry view of HKEY_LOCAL_MACHINE\\" + key.Path() + name;
    SysResult result;
    T kept{};
    const RegistryRead is = was == RegistryRead::Read ? read(key, kept) : RegistryRead::Unreadable;
    if (was == RegistryRead::Unreadable) {
        result = SysResult::Refused(SYS_OTHER, "carry over", where, "it cannot be read");
    } else if (is == RegistryRead::Unreadable) {
        // Never replaced: that would erase what it holds.
        result = SysResult::Refused(SYS_OTHER, "carry over", where, "the value in the 32-bit view cannot be read");
    } else {
        const T merged = merge(is == RegistryRead::Read ? &kept : nullptr, old);
        if (is == RegistryRead::Missing || !(merged == kept)) result = write(key, merged);
        if (result) result = older.DeleteValue(name);
    }
    LogEvent(result ? "carried over " + where : "not carried over: " + result.Text());
    return result;
}
}   // namespace

RegistryKey StoreKey(const std::string& registryKey) {
    RegistryKey machine(registryKey, RegistryRoot::LocalMachine);
    const size_t prefix = CurrentUserPrefixLength(machine.Path());
    if (prefix) return RegistryKey(machine.Path().substr(prefix), RegistryRoot::CurrentUser);
    // A key that only the 64-bit view has (made by a 64-bit installer or an earlier 64-bit build,
    // perhaps with write access for users that a key made here would lack) stays in use there.
    const std::string& path = machine.Path();
    if (!RegistryKeyExists(RegistryRoot::LocalMachine, path) && RegistryKeyExists(RegistryRoot::LocalMachine64, path))
        return RegistryKey(path, RegistryRoot::LocalMachine64);
    return machine;
}

RegistryKey::RegistryKey(const std::string& keyPath, RegistryRoot keyRoot) : path(keyPath), root(keyRoot) {
    for (char& c : path)
        if (c == '/') c = '\\';
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    if (path[0] == '\\') path.erase(0, 1);
}

std::string RegistryKey::GetString(const std::string& name, const std::string& defaultValue) {
    std::string out;
    GetString(name, out, true, defaultValue);
    return out;
}

bool RegistryKey::GetString(const std::string& name, std::string& out, bool create, const std::string& defaultValue) {
    if (!RegistryOpenKey(root, path, kStringClass)) {
        if (create) out = defaultValue;
        return false;
    }
    std::string data;
    uint32_t type = 0;
    bool exists = false;
    // Read whole, whatever its length: a long value is never taken for a missing one.
    if (RegistryQueryValue(root, path, name, data, type, &exists)) {
        data.resize(strnlen(data.data(), data.size()));
        out.swap(data);
        return true;
    }
    if (create) {
        // Only a value that is truly missing gets the default; a damaged one stays as it is.
        if (!exists) RegistrySetValue(root, path, name, REG_TYPE_SZ, StringData(defaultValue));
        out = defaultValue;
    }
    return false;
}

RegistryRead RegistryKey::ReadString(const std::string& name, std::string& out) {
    std::string data;
    uint32_t type = 0;
    bool exists = false;
    if (!RegistryQueryValue(root, path, name, data, type, &exists))
        return exists ? RegistryRead::Unreadable : RegistryRead::Missing;
    // Any other type is no text of ours.
    if (type != REG_TYPE_SZ && type != REG_TYPE_EXPAND_SZ) return RegistryRead::Unreadable;
    data.resize(strnlen(data.data(), data.size()));
    out.swap(data);
    return RegistryRead::Read;
}

SysResult RegistryKey::SetString(const std::string& name, const std::string& value) {
    return SetString(name, std::string(value));
}

SysResult RegistryKey::SetString(const std::string& name, std::string&& value) {
    if (!RegistryOpenKey(root, path, kStringClass))
        return SysResult::Refused(SYS_OTHER, "open the registry key", path, "it cannot be opened or made");
    return RegistrySetValue(root, path, name, REG_TYPE_SZ, StringData(std::move(value)));
}

bool RegistryKey::GetDword(const std::string& name, uint32_t& out, bool create, uint32_t defaultValue) {
    if (!RegistryOpenKey(root, path, kNumberClass)) {
        if (create) out = defaultValue;
        return false;
    }
    std::string data;
    uint32_t type = 0;
    bool exists = false;
    if (RegistryQueryValue(root, path, name, data, type, &exists)) {
        // More than four bytes do not fit: answered as not read, and left as they are.
        if (data.size() > 4) return false;
        uint32_t value = 0;
        for (size_t i = 0; i < data.size(); ++i) value |= uint32_t(uint8_t(data[i])) << (8 * i);
        out = value;
        return true;
    }
    if (create && !exists) {
        RegistrySetValue(root, path, name, REG_TYPE_DWORD, NumberData(defaultValue));
        out = defaultValue;
    }
    return false;
}

SysResult RegistryKey::SetDword(const std::string& name, uint32_t value) {
    if (!RegistryOpenKey(root, path, kNumberClass))
        return SysResult::Refused(SYS_OTHER, "open the registry key", path, "it cannot be opened or made");
    return RegistrySetValue(root, path, name, REG_TYPE_DWORD, NumberData(value));
}

RegistryRead RegistryKey::ReadDword(const std::string& name, uint32_t& out) {
    std::string data;
    uint32_t type = 0;
    bool exists = false;
    if (!RegistryQueryValue(root, path, name, data, type, &exists))
        return exists ? RegistryRead::Unreadable : RegistryRead::Missing;
    if (type != REG_TYPE_DWORD || data.size() > 4) return RegistryRead::Unreadable;
    out = 0;
    for (size_t i = 0; i < data.size(); ++i) out |= uint32_t(uint8_t(data[i])) << (8 * i);
    return RegistryRead::Read;
}

SysResult RegistryKey::DeleteValue(const std::string& name) { return RegistryDeleteValue(root, path, name); }

RegistryRead RegistryKey::ReadSetting(const std::string& name, std::string& out) {
    RegistryRead read = ReadString(name, out);
    if (read != RegistryRead::Missing || root != RegistryRoot::LocalMachine) return read;
    return RegistryKey(path, RegistryRoot::LocalMachine64).ReadString(name, out);
}

SysResult RegistryKey::CarryOverText(const std::string& name, const TextMerge& merge) {
    return CarryOver<std::string>(
            *this, name, [&name](RegistryKey& key, std::string& value) { return key.ReadString(name, value); },
            [&name](RegistryKey& key, const std::string& value) { return key.SetString(name, value); }, merge);
}

SysResult RegistryKey::CarryOverNumber(const std::string& name, const NumberMerge& merge) {
    return CarryOver<uint32_t>(
            *this, name, [&name](RegistryKey& key, uint32_t& value) { return key.ReadDword(name, value); },
            [&name](RegistryKey& key, uint32_t value) { return key.SetDword(name, value); }, merge);
}
