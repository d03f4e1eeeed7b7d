// TUDRecord: one update (installed, downloaded, offered or unusable) and the record array type.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Holds an update's state in public fields that the engine reads and changes, plus a thin list of
// raw record pointers. The status picks the path: an available record is downloaded before its
// install, a downloaded one goes straight to it.
class UpdateEngine;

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

class TUDRecord {
public:
    TUDRecord(int status, UpdateEngine* engine);
    virtual ~TUDRecord();

    const char* ClassName() const { return "TUDRecord"; }

    void SetFailed(const std::string& reason);
    void MarkInstalled(const std::string& name, int id);
    void SetInstalled(bool installed);

    // catalog/
    void ReadCatalogEntry(std::istream& stream);
    // installer/
    void OpenPackage(const std::string& path);
    bool VerifyPayloadCrc();
    void WritePackage(const std::string& path);
    void Install();

    int32_t status;
    // Negative means no id yet; the package scan skips such records.
    int32_t id = -1;
    std::string name;
    std::string url;
    std::string description;
    // 0 matches no InstallType, so a fresh record names no action.
    int32_t installType = 0;
    std::string destination;
    std::string packagePath;
    std::string fileName;
    std::string payloadPath;
    // Ids, not pointers: selecting this record looks up each one and fails if one is missing.
    std::vector<int32_t> requires;
    std::string sizeText;
    uint32_t crc = 0;
    UpdateEngine* engine;

private:
    void InstallMove();
    void InstallRun();
    void InstallUnzip();
    void InstallSelf();
};

// Refers to records without owning them; the engine's records array deletes its own.
class TUDRecordArray {
public:
    virtual ~TUDRecordArray() = default;
    int GetSize() const { return static_cast<int>(items.size()); }
    // No bounds check: i must lie between 0 and GetSize() - 1.
    TUDRecord* GetAt(int i) const { return items[static_cast<size_t>(i)]; }
    TUDRecord* operator[](int i) const { return GetAt(i); }
    // Returns the new record's index: 3 when three were held. Duplicates are kept.
    int Add(TUDRecord* record) { items.push_back(record); return GetSize() - 1; }
    // Later records move down one index, so a forward loop must not advance after a removal.
    void RemoveAt(int i) { items.erase(items.begin() + i); }
    // Drops only the pointers: an owner deletes the records first, or they leak.
    void RemoveAll() { items.clear(); }
private:
    std::vector<TUDRecord*> items;
};
