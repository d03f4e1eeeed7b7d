// The installed-updates store: the registry value "InstalledUpdates" under a settings key.
#pragma once

#include "catalog/Catalog.h"
#include "platform/SysResult.h"

#include <string>

// The text shown once when the store is there but cannot be read.
extern const char* const STORE_UNREADABLE_TEXT;

// One installed record per stored entry whose id find does not know yet, oldest first. A
// missing value is created empty; false when the value is there but cannot be read (it is then
// left exactly as it is, and nothing is added).
bool ReadInstalledStore(const std::string& registryKey, const RecordLookup& find, const RecordSink& add);

// Appends the entry of one installed update; touches nothing but the store. A failure when the
// store cannot be read (nothing is written then) or the write failed.
SysResult AppendInstalledEntry(const std::string& registryKey, int id, const std::string& name);

// How many entries the store holds for id; -1 when the store cannot be read.
int CountInstalledEntries(const std::string& registryKey, int id);

// Removes what a store write cut short left behind; only under the key's updater lock.
void TidyInstalledStore(const std::string& registryKey);

// Carries a store that a 64-bit build kept in the 64-bit registry view over into the store:
// entries of updates it does not list yet are appended, and the older value is then removed.
// Only under the key's updater lock; a failure is logged and the older value waits for the next.
void CarryOverInstalledStore(const std::string& registryKey);
