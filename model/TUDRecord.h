// TUDRecord: one update (installed, downloaded, offered or unusable) and the record array type.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum RecordStatus {
    STATUS_INSTALLED = 0,
    STATUS_DOWNLOADED = 1,
    STATUS_AVAILABLE = 2,
    STATUS_FAILED = 3
};

enum InstallType {
    INSTALL_MOVE = 1,
    INSTALL_RUN = 2,
    INSTALL_UNZIP = 3,
    INSTALL_SELF = 4
};

extern const char* const INSTALLDIR_PLACEHOLDER;   // "<INSTALLDIR>"

// The readers, the package procedure and the install actions below the engine fill and change
// records through these fields and the three status changes; the engine owns the records.
class TUDRecord {
public:
    explicit TUDRecord(int status);
    virtual ~TUDRecord();

    const char* ClassName() const { return "TUDRecord"; }

    void SetFailed(const std::string& reason);
    void MarkInstalled(const std::string& name, int id);
    void SetInstalled(bool installed);

    int32_t status;
    int32_t id = -1;
    std::string name;
    std::string url;
    std::string description;
    int32_t installType = 0;
    std::string destination;
    std::string packagePath;
    std::string fileName;
    std::string payloadPath;
    std::vector<int32_t> requires;
    std::string sizeText;
    uint32_t crc = 0;
};

// Refers to records without owning them; the engine's records array deletes its own.
class TUDRecordArray {
public:
    virtual ~TUDRecordArray() = default;
    int GetSize() const { return static_cast<int>(items.size()); }
    TUDRecord* GetAt(int i) const { return items[static_cast<size_t>(i)]; }
    TUDRecord* operator[](int i) const { return GetAt(i); }
    int Add(TUDRecord* record) { items.push_back(record); return GetSize() - 1; }
    void RemoveAt(int i) { items.erase(items.begin() + i); }
    void RemoveAll() { items.clear(); }
private:
    std::vector<TUDRecord*> items;
};

// The record of an id already in a list, or null: how readers below the engine ask the
// engine's list whether an id is taken.
using RecordLookup = std::function<TUDRecord*(int id)>;
