// RegistryKey: one key below a root, opened per operation; string reads create missing values.
#pragma once

#include "platform/RegistryStore.h"

#include <cstdint>
#include <functional>
#include <string>

// How a read went: a value that is there but cannot be read must not be taken for a missing one.
enum class RegistryRead { Read, Missing, Unreadable };

class RegistryKey {
public:
    RegistryKey(const std::string& path, RegistryRoot root);

    std::string GetString(const std::string& name, const std::string& defaultValue);
    bool GetString(const std::string& name, std::string& out, bool create, const std::string& defaultValue);
    // Never creates the value; a value that is not a string counts as unreadable.
    RegistryRead ReadString(const std::string& name, std::string& out);
    SysResult SetString(const std::string& name, const std::string& value);
    // The same for a text the caller gives up: a long one is stored without a copy.
    SysResult SetString(const std::string& name, std::string&& value);
    bool GetDword(const std::string& name, uint32_t& out, bool create, uint32_t defaultValue);
    SysResult SetDword(const std::string& name, uint32_t value);
    // Never creates the key or the value; a value that is no number of four bytes is unreadable.
    RegistryRead ReadDword(const std::string& name, uint32_t& out);
    SysResult DeleteValue(const std::string& name);

    // A setting that the game's installer writes (such as "Language"): read here, and for a key
    // below HKEY_LOCAL_MACHINE in the 64-bit view when it is not here, where a 64-bit installer
    // writes unless told otherwise. Settings are the studio's: they are never moved.
    RegistryRead ReadSetting(const std::string& name, std::string& out);

    // Moves a value that this updater writes from the 64-bit view of HKEY_LOCAL_MACHINE, where
    // 64-bit builds kept it, into this key: merge returns what to keep from the value here (null
    // when there is none) and the older one. Written here first, removed there after: a run cut
    // short between the two carries the same value over again, so merge must take it twice as
    // once. Nothing happens for other roots. Logs what it moved; a failure leaves the older value.
    using TextMerge = std::function<std::string(const std::string* kept, const std::string& older)>;
    SysResult CarryOverText(const std::string& name, const TextMerge& merge);
    using NumberMerge = std::function<uint32_t(const uint32_t* kept, uint32_t older)>;
    SysResult CarryOverNumber(const std::string& name, const NumberMerge& merge);

    const std::string& Path() const { return path; }
    RegistryRoot Root() const { return root; }

private:
    std::string path;
    RegistryRoot root;
};

// The key a game's registryKey names: below HKEY_CURRENT_USER when it begins with
// "HKEY_CURRENT_USER\" or "HKCU\" (any case, the prefix taken off), below HKEY_LOCAL_MACHINE
// otherwise, in its 32-bit view unless only the 64-bit view has the key. Every value of the
// game's store and settings is opened through it.
RegistryKey StoreKey(const std::string& registryKey);
