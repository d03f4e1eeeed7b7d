// RegistryKey: one key below a root, opened per operation; string reads create missing values.
#pragma once

#include "platform/RegistryStore.h"

#include <cstdint>
#include <string>

class RegistryKey {
public:
    RegistryKey(const std::string& path, RegistryRoot root);

    std::string GetString(const std::string& name, const std::string& defaultValue);
    bool GetString(const std::string& name, std::string& out, bool create, const std::string& defaultValue);
    void SetString(const std::string& name, const std::string& value);
    bool GetDword(const std::string& name, uint32_t& out, bool create, uint32_t defaultValue);
    void SetDword(const std::string& name, uint32_t value);

    const std::string& Path() const { return path; }

private:
    std::string path;
    RegistryRoot root;
};
