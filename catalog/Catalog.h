// The update catalog reader: entries of a catalog copy become available records.
#pragma once

#include "model/TUDRecord.h"

#include <istream>
#include <string>

// Takes ownership of a record a reader made.
using RecordSink = std::function<void(TUDRecord* record)>;

// The reason an entry with a "sha256:" or "bytes:" that no package can match is unusable.
extern const char* const BROKEN_DIGEST;

// Reads one entry, from the line after its "{" to its "}" line or the end of the stream, and
// forms the record's package path in downloadFolder.
void ReadCatalogEntry(TUDRecord& record, std::istream& stream, const std::string& downloadFolder);

// Every entry of the catalog copy at path; entries without an id, or with an id that find
// already knows, are dropped, the others go to add in catalog order.
void ReadCatalog(const std::string& path, const std::string& downloadFolder, const RecordLookup& find,
                 const RecordSink& add);
