// Registry values: the Windows registry, or on POSIX a file-backed store of keys and typed values.
#pragma once

#include "platform/SysResult.h"

#include <cstddef>
#include <cstdint>
#include <string>

// LocalMachine is HKEY_LOCAL_MACHINE as a 32-bit program sees it (its 32-bit view, which both
// builds use, so that a game shipping both keeps one store). LocalMachine64 is its 64-bit view,
// where 64-bit builds kept the store before: there is none on 32-bit Windows, and on POSIX it is
// a folder of its own, so that carrying a store over can be tried there too.
enum class RegistryRoot { LocalMachine, CurrentUser, LocalMachine64 };

enum RegistryValueType : uint32_t { REG_TYPE_SZ = 1, REG_TYPE_EXPAND_SZ = 2, REG_TYPE_DWORD = 4 };

// Opens or creates the key (and missing keys above it). keyClass is the class text given to
// keys that get created. The path is already normalised: backslashes, one trailing, none leading.
bool RegistryOpenKey(RegistryRoot root, const std::string& path, const std::string& keyClass);
// Reads a whole value, of any length. False when the key or the value cannot be read; exists
// then tells a value that is there but unreadable (damaged, refused) from one that is missing.
bool RegistryQueryValue(RegistryRoot root, const std::string& path, const std::string& name, std::string& data,
                        uint32_t& type, bool* exists = nullptr);
// Stores a value; data holds its raw bytes (for REG_TYPE_SZ the terminating zero included).
SysResult RegistrySetValue(RegistryRoot root, const std::string& path, const std::string& name, uint32_t type,
                           const std::string& data);

// Whether the key is there (readable or not); never creates it.
bool RegistryKeyExists(RegistryRoot root, const std::string& path);
// Removes a value; one that is not there counts as removed.
SysResult RegistryDeleteValue(RegistryRoot root, const std::string& path, const std::string& name);
// The length of a leading "HKEY_CURRENT_USER\" or "HKCU\" (any case) in a key path, or 0: a game
// names its key below the user's own root that way, on every platform.
size_t CurrentUserPrefixLength(const std::string& path);

// Where the POSIX store keeps its files; empty selects the default (the user's data folder).
// Ignored on Windows, whose registry has no root folder.
void SetRegistryStoreRoot(const std::string& folder);
std::string RegistryStoreRoot();
// The folder an updater keeps its install journal in: one that only whoever may write the store
// writes. POSIX: the store root. Windows, whose registry has no folder: the install folder.
std::string JournalFolder(const std::string& installFolder);
// Removes what a write cut short left in the key's folder (POSIX: its temporary files). Only
// safe while no other process writes to the key, that is, under its updater lock.
void RegistryRemoveStaleTemporaries(RegistryRoot root, const std::string& path);
