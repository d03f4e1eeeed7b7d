// Lists of 100,000 updates: a long requirement chain, a big store and catalog, a long batch.
#include "tests/engine/EngineTestSupport.h"

#include "MoxDepot/RegistryKey.h"
#include "installer/Package.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const int kMany = 100000;

class ScaleTest : public EngineTest {};

// Each update needs the one before it: ticking the last takes all, in order, and unticking the
// first takes all away again; neither walk may grow the stack with the chain (1 MiB on Windows).
TEST_F(ScaleTest, ChainOfAHundredThousandTicksAndUnticks) {
    AddRecord(1, STATUS_AVAILABLE);
    for (int id = 2; id <= kMany; ++id) AddRecord(id, STATUS_AVAILABLE, {id - 1});
    ASSERT_TRUE(engine.Select(engine.FindRecord(kMany), true));
    ASSERT_EQ(engine.selection.GetSize(), kMany);
    bool ordered = true;
    for (int i = 0; i < kMany; ++i) ordered = ordered && engine.selection[i]->id == i + 1;
    EXPECT_TRUE(ordered);
    engine.Deselect(engine.FindRecord(1));
    EXPECT_EQ(engine.selection.GetSize(), 0);
    // A cycle closed at the far end is still found.
    engine.FindRecord(1)->requires.push_back(kMany);
    EXPECT_FALSE(engine.Select(engine.FindRecord(kMany), true));
    EXPECT_EQ(engine.selection.GetSize(), 0);
}

// A store and a catalog of 100,000 entries each: every id listed once, the store's first.
TEST_F(ScaleTest, StoreAndCatalogOfAHundredThousand) {
    std::string store, catalog;
    for (int id = 2; id <= kMany; id += 2)
        store += " (" + std::to_string(id) + " \"Stored " + std::to_string(id) + "\")";
    store += " (4 \"again\")";
    RegistryKey(engine.registryKey, RegistryRoot::LocalMachine).SetString("InstalledUpdates", store);
    for (int id = 1; id <= kMany; ++id)
        catalog += "{\nID: " + std::to_string(id) + "\nname: \"Offered " + std::to_string(id) + "\"" +
                   "\nurl: http://127.0.0.1/u" + std::to_string(id) + ".upd\n}\n";
    std::string path = engine.downloadFolder + "updates.txt";
    WriteFileBytes(path, catalog);
    engine.Rebuild(path);
    ASSERT_EQ(engine.records.GetSize(), kMany);
    EXPECT_EQ(engine.records[0]->name, "Stored 2");
    EXPECT_EQ(engine.FindRecord(4)->name, "Stored 4");
    EXPECT_EQ(engine.FindRecord(kMany)->status, STATUS_INSTALLED);
    EXPECT_EQ(engine.FindRecord(kMany - 1)->name, "Offered " + std::to_string(kMany - 1));
    EXPECT_EQ(engine.FindRecord(kMany - 1)->status, STATUS_AVAILABLE);
    EXPECT_EQ(engine.CountOutstanding(), kMany / 2);
}

// Downloaded updates install one after another in one call, however many there are.
TEST_F(ScaleTest, LongBatchOfDownloadedUpdatesInstallsInOneCall) {
    const int count = 2000;
    fs::create_directories(dir.Path() + "payloads");
    for (int id = 1; id <= count; ++id) {
        std::string payload = dir.Path() + "payloads/p" + std::to_string(id);
        WriteFileBytes(payload, "payload " + std::to_string(id));
        TUDRecord record(STATUS_AVAILABLE);
        record.id = id;
        record.name = "U" + std::to_string(id);
        record.installType = INSTALL_MOVE;
        record.destination = "<INSTALLDIR>data";
        record.fileName = "p" + std::to_string(id);
        record.payloadPath = payload;
        if (id > 1) record.requires.push_back(id - 1);
        ASSERT_TRUE(ComputeFileCrc(MoxStr(payload), record.crc));
        WritePackage(record, engine.downloadFolder + "u" + std::to_string(id) + ".upd");
    }
    engine.Rebuild(std::string());
    ASSERT_EQ(engine.records.GetSize(), count);
    ASSERT_TRUE(engine.Select(engine.FindRecord(count), true));
    engine.InstallSelected();
    EXPECT_EQ(engine.selection.GetSize(), 0);
    EXPECT_EQ(engine.CountOutstanding(), 0);
    EXPECT_EQ(ReadFileBytes(dir.Path() + "game/data/p" + std::to_string(count)), "payload " + std::to_string(count));
    EXPECT_EQ(view.reports.back().text, "You have installed all available updates for now!");
}

// The folder scan reads no payload of an id that is taken: an installed update's package is
// neither extracted nor, when damaged, deleted; a new one is extracted and checked.
TEST_F(ScaleTest, FolderScanSkipsPayloadsOfTakenIds) {
    RegistryKey(engine.registryKey, RegistryRoot::LocalMachine).SetString("InstalledUpdates", " (7 \"Old\")");
    fs::create_directories(dir.Path() + "payloads");
    for (int id : {7, 8}) {
        std::string payload = dir.Path() + "payloads/p" + std::to_string(id);
        WriteFileBytes(payload, std::string(5000, char('a' + id)));
        TUDRecord record(STATUS_AVAILABLE);
        record.id = id;
        record.name = "U" + std::to_string(id);
        record.installType = INSTALL_MOVE;
        record.payloadPath = payload;
        ASSERT_TRUE(ComputeFileCrc(MoxStr(payload), record.crc));
        WritePackage(record, engine.downloadFolder + "u" + std::to_string(id) + ".upd");
    }
    // Damage the installed update's payload: a scan that read it would delete the package.
    std::string bytes = ReadFileBytes(engine.downloadFolder + "u7.upd");
    bytes[bytes.size() - 100] ^= 1;
    WriteFileBytes(engine.downloadFolder + "u7.upd", bytes);
    engine.Rebuild(std::string());
    ASSERT_EQ(engine.records.GetSize(), 2);
    EXPECT_EQ(engine.FindRecord(7)->status, STATUS_INSTALLED);
    EXPECT_EQ(engine.FindRecord(8)->status, STATUS_DOWNLOADED);
    EXPECT_TRUE(fs::exists(engine.downloadFolder + "u7.upd"));
    EXPECT_FALSE(fs::exists(engine.downloadFolder + "p7"));
    EXPECT_EQ(ReadFileBytes(engine.downloadFolder + "p8"), std::string(5000, char('a' + 8)));
}

}   // namespace
