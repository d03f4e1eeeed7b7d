// The installed-updates store: the registry value "InstalledUpdates" under a settings key.
#pragma once

#include "catalog/Catalog.h"

#include <string>

// One installed record per stored entry whose id find does not know yet, oldest first.
void ReadInstalledStore(const std::string& registryKey, const RecordLookup& find, const RecordSink& add);

// Appends the entry of one installed update; touches nothing but the store.
void AppendInstalledEntry(const std::string& registryKey, int id, const std::string& name);
