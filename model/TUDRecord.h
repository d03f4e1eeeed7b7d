// TUDRecord: one update (installed, downloaded, offered or unusable) and the record array type.
#pragma once

#include "model/RecordText.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

enum RecordStatus { STATUS_INSTALLED = 0, STATUS_DOWNLOADED = 1, STATUS_AVAILABLE = 2, STATUS_FAILED = 3 };

enum InstallType { INSTALL_MOVE = 1, INSTALL_RUN = 2, INSTALL_UNZIP = 3, INSTALL_SELF = 4, INSTALL_PATCH = 5 };

extern const char* const INSTALLDIR_PLACEHOLDER;   // "<INSTALLDIR>"

// The readers, the package procedure and the install actions below the engine fill and change
// records through these fields and the three status changes; the engine owns the records.
class TUDRecord {
public:
    explicit TUDRecord(int status);
    virtual ~TUDRecord();

    const char* ClassName() const { return "TUDRecord"; }

    // Records are cut from blocks of many (model/TUDRecord.cpp).
    static void* operator new(size_t size);
    static void operator delete(void* record, size_t size) noexcept;

    void SetFailed(const std::string& reason);
    void MarkInstalled(std::string name, int id);
    void SetInstalled() { status = STATUS_INSTALLED; }

    int32_t status;
    int32_t id = -1;
    std::string name;
    RecordText url;
    RecordText description;
    int32_t installType = 0;
    RecordText destination;
    RecordText packagePath;
    RecordText fileName;
    RecordText payloadPath;
    std::vector<int32_t> requires;
    RecordText sizeText;
    uint32_t crc = 0;
    // The whole package's SHA-256 (hex) and length as the catalog gives them; empty and -1
    // when it gives none.
    RecordText sha256;
    int64_t bytes = -1;
    // The catalog's patch package for this update (patch:, patchsha256:, patchbytes:): empty
    // when it names none or names it in a form that cannot be checked.
    RecordText patchUrl;
    RecordText patchSha256;
    int64_t patchBytes = -1;
    // Who the catalog offers the update to (rollout:, channel:): players whose rollout slot is
    // below the percentage (-1: no key, every player; -2: a key that is no percentage, nobody),
    // and players of the named channel (empty: every channel).
    int16_t rollout = -1;
    RecordText channel;
};

// Ids to records with no allocation per record, so a list of 100,000 installed updates is
// indexed, and freed, in a few steps. Ids that lie close together (a store's, a catalog's
// numbered run) each have their own slot at id - base, and lookups in id order touch memory
// in order; any other id is hashed into a second table (open addressing, at most half full).
class RecordIdIndex {
public:
    RecordIdIndex() = default;
    ~RecordIdIndex() { Clear(); }
    RecordIdIndex(const RecordIdIndex&) = delete;
    RecordIdIndex& operator=(const RecordIdIndex&) = delete;
    void Clear();
    // Keeps the first record given for an id.
    void Insert(int32_t id, TUDRecord* record);
    TUDRecord* Find(int32_t id) const;

private:
    struct Slot_ {
        int32_t id;
        TUDRecord* record;   // null: a free slot
    };
    // Slots in a zeroed block (every slot starts free); size a power of two.
    template <typename Slot>
    struct Table {
        Slot* slots = nullptr;
        size_t size = 0;
        size_t used = 0;
    };
    template <typename Slot>
    static void Free(Table<Slot>& table);
    size_t Hashed(int32_t id) const;
    void RebuildDense(size_t newSize, int64_t newBase);
    void PlaceHashed(int32_t id, TUDRecord* record);

    // The record of id - base, for ids in [lowest, highest]: the place says the id, so a slot
    // is only its record (null: free), half of a hashed one.
    Table<TUDRecord*> dense;
    int64_t base = 0;
    int64_t lowest = 0, highest = -1;
    Table<Slot_> hashed;
};

// Refers to records without owning them; the engine's records array deletes its own. It keeps
// an index by id (the first record of each id, rebuilt when it no longer matches) and a count
// per record, so that lookups and membership tests cost no scan.
class TUDRecordArray {
public:
    virtual ~TUDRecordArray() = default;
    int GetSize() const { return static_cast<int>(items.size()); }
    TUDRecord* GetAt(int i) const { return items[static_cast<size_t>(i)]; }
    TUDRecord* operator[](int i) const { return GetAt(i); }
    int Add(TUDRecord* record);
    void RemoveAt(int i);
    void RemoveAll();

    // The first record with the id, or null. Ids may change after a record was added (a
    // package names its own): an entry that no longer matches rebuilds the index, and whoever
    // changes the id of a listed record calls IdsChanged.
    TUDRecord* FindId(int32_t id) const;
    void IdsChanged() const { indexValid = false; }
    // How often the record is in the array.
    int Count(const TUDRecord* record) const;
    // Removes, in one pass, the first `count` entries of each record named.
    void RemoveFirst(const std::unordered_map<const TUDRecord*, int>& counts);
    // Grows with every removal: a holder of pointers into the array that saw the same number
    // knows that every record it holds is still there.
    unsigned Removals() const { return removals; }

private:
    void Reindex() const;

    std::deque<TUDRecord*> items;
    // Built on the first Count: a list that is never asked costs no map.
    mutable std::unordered_map<const TUDRecord*, int> counts;
    mutable bool countsBuilt = false;
    mutable RecordIdIndex byId;
    mutable bool indexValid = true;
    unsigned removals = 0;
};

// The record of an id already in a list, or null: how readers below the engine ask the
// engine's list whether an id is taken.
using RecordLookup = std::function<TUDRecord*(int id)>;
