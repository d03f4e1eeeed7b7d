// TUDRecord: construction and the status changes shared by the catalog, store and installer.
#include "model/TUDRecord.h"

const char* const INSTALLDIR_PLACEHOLDER = "<INSTALLDIR>";

TUDRecord::TUDRecord(int status) : status(status), destination(INSTALLDIR_PLACEHOLDER) {}

TUDRecord::~TUDRecord() = default;

void TUDRecord::SetFailed(const std::string& reason) {
    status = STATUS_FAILED;
    description = reason;
}

void TUDRecord::MarkInstalled(const std::string& installedName, int installedId) {
    status = STATUS_INSTALLED;
    name = installedName;
    id = installedId;
    description = "This update was successfully installed.";
}

void TUDRecord::SetInstalled(bool installed) {
    if (installed) status = STATUS_INSTALLED;
}

int TUDRecordArray::Add(TUDRecord* record) {
    items.push_back(record);
    if (countsBuilt) ++counts[record];
    if (indexValid && record) byId.emplace(record->id, record);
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
    if (record) {
        auto indexed = byId.find(record->id);
        if (indexed != byId.end() && indexed->second == record) indexValid = false;
    }
}

void TUDRecordArray::RemoveAll() {
    if (!items.empty()) ++removals;
    items.clear();
    counts.clear();
    countsBuilt = false;
    byId.clear();
    indexValid = true;
}

void TUDRecordArray::Reindex() const {
    byId.clear();
    for (TUDRecord* record : items)
        if (record) byId.emplace(record->id, record);
    indexValid = true;
}

TUDRecord* TUDRecordArray::FindId(int32_t id) const {
    if (!indexValid) Reindex();
    auto found = byId.find(id);
    if (found == byId.end()) return nullptr;
    if (found->second->id == id) return found->second;
    Reindex();
    found = byId.find(id);
    return found == byId.end() ? nullptr : found->second;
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

int TUDRecordArray::IndexOf(const TUDRecord* record) const {
    if (Count(record) == 0) return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == record) return static_cast<int>(i);
    return -1;
}

void TUDRecordArray::RemoveFirst(const std::unordered_map<const TUDRecord*, int>& remove) {
    if (remove.empty()) return;
    std::unordered_map<const TUDRecord*, int> left = remove;
    std::deque<TUDRecord*> kept;
    for (TUDRecord* record : items) {
        auto take = left.find(record);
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
