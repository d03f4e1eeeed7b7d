// TUDRecord: construction and the status changes shared by the catalog, store and installer.
#include "model/TUDRecord.h"

#include "platform/SystemMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

// Changes the status of update records and keeps arrays of them searchable by id. An array derives
// two caches from its items: an id index, which Add extends and which the next FindId rebuilds
// once it is marked stale, and a count per record, built on the first Count and then kept in step.
// The index gives closely spaced ids a directly addressed table and sends the others to a hash
// table, so a lookup tries the first and then the second. Const lookups may rewrite these caches.
const char* const INSTALLDIR_PLACEHOLDER = "<INSTALLDIR>";

namespace {

// Shared by every record that holds them; never freed, so records may outlive static teardown.
const std::string& Fixed(const char* text) { return *new std::string(text); }

// Records come by the hundred thousand (a store, a catalog) and go together, with a rebuild or
// the engine: cut from large blocks they cost no allocator call and no allocator header each,
// and the blocks go back when the last record does. Never destroyed, as the fixed texts.
class RecordPool {
public:
    static RecordPool& Shared() {
        static RecordPool* const pool = new RecordPool();
        return *pool;
    }

    void* Take() {
        std::lock_guard<std::mutex> hold(busy);
        void* slot = free;
        if (free) {
            free = free->next;
        } else {
            if (next == end) Grow();
            slot = next;
            next += kStride;
        }
        ++live;
        return slot;
    }

    void Give(void* record) {
        std::lock_guard<std::mutex> hold(busy);
        Slot* slot = static_cast<Slot*>(record);
        slot->next = free;
        free = slot;
        if (--live == 0) Release();
    }

private:
    static constexpr size_t kStride =
            (sizeof(TUDRecord) + alignof(TUDRecord) - 1) / alignof(TUDRecord) * alignof(TUDRecord);
    // A block begins with the one made before it and its own size.
    static constexpr size_t kHeader =
            (2 * sizeof(void*) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    static constexpr size_t kFirst = 32, kMost = 8192;   // records per block: a few first, doubling

    struct Slot {
        Slot* next;
    };

    void Grow() {
        const size_t count = blocks ? std::min(lastCount * 2, kMost) : kFirst;
        // From the system with its pages made: a store of 100,000 records otherwise pays a page
        // fault for every 20 of them.
        const size_t bytes = kHeader + count * kStride;
        char* block = static_cast<char*>(TakeSystemBlock(bytes));
        if (!block) throw std::bad_alloc();
        *reinterpret_cast<char**>(block) = blocks;
        *reinterpret_cast<size_t*>(block + sizeof(char*)) = bytes;
        blocks = block;
        next = block + kHeader;
        end = next + count * kStride;
        lastCount = count;
    }

    void Release() {
        while (blocks) {
            char* block = blocks;
            blocks = *reinterpret_cast<char**>(block);
            GiveSystemBlock(block, *reinterpret_cast<size_t*>(block + sizeof(char*)));
        }
        free = nullptr;
        next = end = nullptr;
        lastCount = 0;
    }

    std::mutex busy;
    Slot* free = nullptr;
    char* blocks = nullptr;   // each begins with the one made before it
    char* next = nullptr;
    char* end = nullptr;
    size_t lastCount = 0;
    size_t live = 0;
};

}   // namespace

#if defined(__SANITIZE_ADDRESS__)
const bool kPooled = false;   // the address checker sees each record's own block, and its use after free
#else
const bool kPooled = true;
#endif

void* TUDRecord::operator new(size_t size) {
    if (!kPooled || size != sizeof(TUDRecord)) return ::operator new(size);
    return RecordPool::Shared().Take();
}

void TUDRecord::operator delete(void* record, size_t size) noexcept {
    if (!record) return;
    if (!kPooled || size != sizeof(TUDRecord)) {
        ::operator delete(record);
        return;
    }
    RecordPool::Shared().Give(record);
}

TUDRecord::TUDRecord(int status) : status(status) {
    // Built once, on the first construction; later records hand the same string to SetFixed.
    static const std::string& placeholder = Fixed(INSTALLDIR_PLACEHOLDER);
    destination.SetFixed(placeholder);
}

TUDRecord::~TUDRecord() = default;

void TUDRecord::SetFailed(const std::string& reason) {
    status = STATUS_FAILED;
    description = reason;
}

void TUDRecord::MarkInstalled(std::string installedName, int installedId) {
    status = STATUS_INSTALLED;
    name = std::move(installedName);
    id = installedId;
    static const std::string& installed = Fixed("This update was successfully installed.");
    description.SetFixed(installed);
}

namespace {

size_t PowerOfTwoAtLeast(uint64_t count) {
    size_t size = 64;
    while (size < count) size *= 2;
    return size;
}

}   // namespace

template <typename Slot>
void RecordIdIndex::Free(Table<Slot>& table) {
    std::free(table.slots);
    table = Table<Slot>();
}

void RecordIdIndex::Clear() {
    Free(dense);
    Free(hashed);
    base = 0;
    lowest = 0;
    highest = -1;
}

size_t RecordIdIndex::Hashed(int32_t id) const {
    // Every bit of the id moves every bit of the slot: ids from a catalog may be chosen to collide.
    uint32_t h = static_cast<uint32_t>(id);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    // The mask needs a power-of-two size above zero; Find checks for an empty table and
    // PlaceHashed grows it before they call this.
    return static_cast<size_t>(h) & (hashed.size - 1);
}

void RecordIdIndex::RebuildDense(size_t newSize, int64_t newBase) {
    Table<TUDRecord*> fresh;
    fresh.slots = static_cast<TUDRecord**>(std::calloc(newSize, sizeof(TUDRecord*)));
    if (!fresh.slots) throw std::bad_alloc();
    fresh.size = newSize;
    fresh.used = dense.used;
    // Only the run of ids held moves: the rest of the old table is free.
    if (dense.used)
        std::memcpy(fresh.slots + (lowest - newBase), dense.slots + (lowest - base),
                    static_cast<size_t>(highest - lowest + 1) * sizeof(TUDRecord*));
    Free(dense);
    dense = fresh;
    base = newBase;
}

void RecordIdIndex::PlaceHashed(int32_t id, TUDRecord* record) {
    if ((hashed.used + 1) * 2 > hashed.size) {
        Table<Slot_> old = hashed;
        hashed = Table<Slot_>();
        hashed.size = old.size ? old.size * 2 : 64;
        hashed.slots = static_cast<Slot_*>(std::calloc(hashed.size, sizeof(Slot_)));
        if (!hashed.slots) {
            hashed = old;
            throw std::bad_alloc();
        }
        for (size_t i = 0; i < old.size; ++i)
            if (old.slots[i].record) PlaceHashed(old.slots[i].id, old.slots[i].record);
        Free(old);
    }
    size_t at = Hashed(id);
    while (hashed.slots[at].record) at = (at + 1) & (hashed.size - 1);
    hashed.slots[at].id = id;
    hashed.slots[at].record = record;
    ++hashed.used;
}

void RecordIdIndex::Insert(int32_t id, TUDRecord* record) {
    if (!record || Find(id)) return;
    const int64_t low = dense.used ? std::min<int64_t>(lowest, id) : id;
    const int64_t high = dense.used ? std::max<int64_t>(highest, id) : id;
    const uint64_t span = static_cast<uint64_t>(high - low) + 1;
    const bool inTable = dense.size && id >= base && id < base + static_cast<int64_t>(dense.size);
    // Close together: a span of at most two slots for each id it holds.
    if (!inTable && span <= std::max<uint64_t>(64, 2 * (dense.used + 1))) {
        // The room goes where the run grows (above a run read upwards, below one read downwards,
        // else to both sides), so that the table moves seldom and each move copies little.
        size_t size = PowerOfTwoAtLeast(2 * span);
        const int64_t room = static_cast<int64_t>(size - span);
        RebuildDense(size, dense.used && id > highest ? low : dense.used && id < lowest ? low - room : low - room / 2);
    } else if (!inTable) {
        PlaceHashed(id, record);
        return;
    }
    dense.slots[static_cast<size_t>(id - base)] = record;
    ++dense.used;
    lowest = low;
    highest = high;
}

TUDRecord* RecordIdIndex::Find(int32_t id) const {
    if (dense.used && id >= lowest && id <= highest) {
        TUDRecord* record = dense.slots[static_cast<size_t>(id - base)];
        if (record) return record;
    }
    if (!hashed.used) return nullptr;
    for (size_t at = Hashed(id);; at = (at + 1) & (hashed.size - 1)) {
        if (!hashed.slots[at].record) return nullptr;
        if (hashed.slots[at].id == id) return hashed.slots[at].record;
    }
}

int TUDRecordArray::Add(TUDRecord* record) {
    items.push_back(record);
    if (countsBuilt) ++counts[record];
    if (indexValid && record) byId.Insert(record->id, record);
    return GetSize() - 1;
}

void TUDRecordArray::RemoveAt(int i) {
    TUDRecord* record = items[static_cast<size_t>(i)];
    items.erase(items.begin() + i);
    ++removals;
    if (countsBuilt) {
        auto counted = counts.find(record);
        if (counted != counts.end() && --counted->second == 0) counts.erase(counted);
    }
    // Removing a later duplicate of an id leaves the index right, since that holds only the first
    // record.
    if (record && byId.Find(record->id) == record) indexValid = false;
}

void TUDRecordArray::RemoveAll() {
    if (!items.empty()) ++removals;
    items.clear();
    counts.clear();
    countsBuilt = false;
    byId.Clear();
    indexValid = true;
}

void TUDRecordArray::Reindex() const {
    byId.Clear();
    for (TUDRecord* record : items)
        if (record) byId.Insert(record->id, record);
    indexValid = true;
}

TUDRecord* TUDRecordArray::FindId(int32_t id) const {
    if (!indexValid) Reindex();
    TUDRecord* found = byId.Find(id);
    // A record whose id no longer matches proves the index stale, but a miss is taken as it is,
    // which is why id changes must be announced through IdsChanged.
    if (!found || found->id == id) return found;
    Reindex();
    return byId.Find(id);
}

int TUDRecordArray::Count(const TUDRecord* record) const {
    if (!countsBuilt) {
        counts.clear();
        for (TUDRecord* item : items) ++counts[item];
        countsBuilt = true;
    }
    auto found = counts.find(record);
    return found == counts.end() ? 0 : found->second;
}

void TUDRecordArray::RemoveFirst(const std::unordered_map<const TUDRecord*, int>& remove) {
    if (remove.empty()) return;
    std::unordered_map<const TUDRecord*, int> left = remove;
    std::deque<TUDRecord*> kept;
    for (TUDRecord* record : items) {
        auto take = left.find(record);
        // Entries go from the front while the tally lasts: A, B, A, A with two of A to remove
        // leaves B, A.
        if (take != left.end() && take->second > 0) {
            --take->second;
            if (countsBuilt) {
                auto counted = counts.find(record);
                if (counted != counts.end() && --counted->second == 0) counts.erase(counted);
            }
            continue;
        }
        kept.push_back(record);
    }
    items.swap(kept);
    indexValid = false;
    ++removals;
}
