// RegistryKey: one key below a root, opened per operation; string reads create missing values.
#pragma once

#include "platform/RegistryStore.h"

#include <cstdint>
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
    void SetDword(const std::string& name, uint32_t value);

    const std::string& Path() const { return path; }

private:
    std::string path;
    RegistryRoot root;
};
