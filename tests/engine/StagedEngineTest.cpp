// The engine's side of safe installs: the store that cannot be read, the updater lock, the
// journal finished or undone at start-up, and a download folder that is the install folder.
#include "tests/engine/EngineTestSupport.h"

#include "MoxDepot/RegistryKey.h"
#include "catalog/InstalledStore.h"
#include "installer/Journal.h"
#include "installer/Package.h"
#include "platform/EventLog.h"
#include "platform/RegistryStore.h"
#include "platform/UpdaterLock.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

class StagedEngineTest : public EngineTest {
protected:
    StagedEngineTest() { fs::create_directories(Game()); }
    std::string Game() const { return dir.Path() + "game/"; }

    // A move package of payload name fileName into the installation folder itself.
    void MakePackage(const std::string& folder, int id, const std::string& fileName, const std::string& bytes) {
        fs::create_directories(dir.Path() + "payloads");
        TUDRecord record(STATUS_AVAILABLE);
        record.id = id;
        record.name = "U" + std::to_string(id);
        record.installType = INSTALL_MOVE;
        record.destination = "<INSTALLDIR>";
        record.payloadPath = dir.Path() + "payloads/" + fileName;
        WriteFileBytes(record.payloadPath, bytes);
        ASSERT_TRUE(ComputeFileCrc(MoxStr(record.payloadPath), record.crc));
        WritePackage(record, folder + "u" + std::to_string(id) + ".upd");
    }

    bool InstallAll() {
        for (int i = 0; i < engine.records.GetSize(); ++i)
            if (engine.records[i]->status != STATUS_INSTALLED) engine.Select(engine.records[i], true);
        engine.InstallSelected();
        return engine.selection.GetSize() == 0;
    }

    // Stored bytes as they are, whatever their state; "<none>" when there is no value.
    std::string RawStore() const {
        if (!RegistryStoreRoot().empty()) {
            std::string file;
            for (const auto& e : fs::recursive_directory_iterator(RegistryStoreRoot()))
                if (e.path().filename() == "v_installedupdates") file = e.path().string();
            return file.empty() ? "<none>" : ReadFileBytes(file);
        }
        std::string data;
        uint32_t type = 0;
        RegistryKey key(engine.registryKey, RegistryRoot::LocalMachine);
        if (!RegistryQueryValue(RegistryRoot::LocalMachine, key.Path(), "InstalledUpdates", data, type))
            return "<none>";
        return std::to_string(type) + ":" + data;
    }

    // Natively one byte of the store's file is damaged; the registry gets a value that is no text.
    void DamageStore() {
        RegistryKey key(engine.registryKey, RegistryRoot::LocalMachine);
        ASSERT_TRUE(key.SetString("InstalledUpdates", " (1 \"Old\")"));
        if (!RegistryStoreRoot().empty()) {
            for (const auto& e : fs::recursive_directory_iterator(RegistryStoreRoot())) {
                if (e.path().filename() != "v_installedupdates") continue;
                std::string bytes = ReadFileBytes(e.path().string());
                bytes[1] ^= 0x20;
                WriteFileBytes(e.path().string(), bytes);
            }
        } else {
            ASSERT_TRUE(
                    RegistrySetValue(RegistryRoot::LocalMachine, key.Path(), "InstalledUpdates", 3, " (1 \"Old\")"));
        }
    }

    RecordingMessageBoxes boxes;
};

}   // namespace

TEST_F(StagedEngineTest, DownloadFolderThatIsTheInstallFolder) {
    std::string folder = Game();
    fs::create_directories(folder + "maps");
    WriteFileBytes(folder + "game.dat", "the old game data");
    WriteFileBytes(folder + "other.dat", "other data");
    WriteFileBytes(folder + "maps/one.map", "a map");
    MakePackage(folder, 5, "game.dat", "the new game data, somewhat longer");
    std::map<std::string, std::string> expected = FolderSnapshot(folder);
    expected["game.dat"] = "the new game data, somewhat longer";

    UDINFO_DLLSAFE info = {"Game", "", folder.c_str(), registryKey.c_str(), folder.c_str()};
    engine.Configure(info);
    engine.Rebuild(std::string());
    engine.Rebuild(std::string());
    ASSERT_NE(engine.FindRecord(5), nullptr);
    // Opening the package replaced nothing, and a scan leaves the folder as it found it.
    EXPECT_EQ(ReadFileBytes(folder + "game.dat"), "the old game data");
    std::map<std::string, std::string> scanned = expected;
    scanned["game.dat"] = "the old game data";
    EXPECT_EQ(FolderSnapshot(folder), scanned);
    EXPECT_TRUE(InstallAll());
    EXPECT_EQ(engine.FindRecord(5)->status, STATUS_INSTALLED);
    EXPECT_EQ(FolderSnapshot(folder), expected);
    EXPECT_EQ(StoredValue(), " (5 \"U5\")");
    EXPECT_TRUE(boxes.boxes.empty());
}

// What killed runs left goes at the next start: payload folders unwritten for ten minutes,
// beside the store and (from older updaters) in the download folder, and old files a
// replaced running program kept. Fresh payload folders, and what the updater never made, stay.
TEST_F(StagedEngineTest, WhatKilledRunsLeftGoesAtTheNextStart) {
    const std::string downloads = dir.Path() + "dl/";
    fs::create_directories(downloads);
    const std::string game = Game();
    UDINFO_DLLSAFE info = {"Game", "", downloads.c_str(), registryKey.c_str(), game.c_str()};
    engine.recoverOnConfigure = false;
    engine.Configure(info);   // the key and folders as the engine spells them
    const std::string journal = JournalPath(engine.registryKey, engine.installFolder);
    const std::string own =
            JournalFolder(engine.installFolder) + "/" + UpdaterLockName(engine.registryKey) + ".payloads/";
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(20);
    auto plant = [&](const std::string& folder, const std::string& name, bool stale) {
        fs::create_directories(folder + name + ".part-0000abcd");
        const std::string payload = folder + name + ".part-0000abcd/" + name;
        WriteFileBytes(payload, "payload");
        if (stale) fs::last_write_time(payload, old);
        return folder + name + ".part-0000abcd";
    };
    const std::string staleOwn = plant(own, "run.exe", true), freshOwn = plant(own, "fresh.exe", false);
    const std::string staleDownload = plant(downloads, "tool.bin", true);
    // A folder of that form holding something else is not a payload folder of ours.
    fs::create_directories(downloads + "saves.part-0000abcd/slot");
    WriteFileBytes(Game() + "Game.exe.old-1234abcd", "the replaced program");
    WriteFileBytes(Game() + "notes.txt", "the player's");
    WriteFileBytes(journal + ".leftovers", Game() + "Game.exe.old-1234abcd\n" + Game() + "notes.txt\n");

    engine.RecoverInterrupted();
    EXPECT_FALSE(fs::exists(staleOwn));
    EXPECT_TRUE(fs::exists(freshOwn + "/fresh.exe"));
    EXPECT_FALSE(fs::exists(staleDownload));
    EXPECT_TRUE(fs::exists(downloads + "saves.part-0000abcd/slot"));
    EXPECT_FALSE(fs::exists(Game() + "Game.exe.old-1234abcd"));
    EXPECT_EQ(ReadFileBytes(Game() + "notes.txt"), "the player's");
    EXPECT_FALSE(fs::exists(journal + ".leftovers"));
}

// Two packages whose payloads share a name each install their own file.
TEST_F(StagedEngineTest, PayloadsOfOneNameInstallTheirOwnFiles) {
    fs::create_directories(dir.Path() + "payloads");
    for (int id : {1, 2}) {
        TUDRecord record(STATUS_AVAILABLE);
        record.id = id;
        record.name = "U" + std::to_string(id);
        record.installType = INSTALL_MOVE;
        record.destination = "<INSTALLDIR>" + std::to_string(id);
        record.payloadPath = dir.Path() + "payloads/data.bin";
        WriteFileBytes(record.payloadPath, "the data of update " + std::to_string(id));
        ASSERT_TRUE(ComputeFileCrc(MoxStr(record.payloadPath), record.crc));
        WritePackage(record, engine.downloadFolder + "u" + std::to_string(id) + ".upd");
    }
    engine.Rebuild(std::string());
    ASSERT_TRUE(engine.FindRecord(1) && engine.FindRecord(2));
    EXPECT_TRUE(InstallAll());
    for (int id : {1, 2})
        EXPECT_EQ(ReadFileBytes(Game() + std::to_string(id) + "/data.bin"), "the data of update " + std::to_string(id));
    EXPECT_TRUE(boxes.boxes.empty());
}

// Listed as far as it goes, told once, never written, and nothing installed in that run.
TEST_F(StagedEngineTest, StoreThatCannotBeReadSurvivesListAndInstall) {
    DamageStore();
    const std::string damaged = RawStore();
    WriteFileBytes(Game() + "game.dat", "old");
    MakePackage(engine.downloadFolder, 2, "game.dat", "new");
    const std::map<std::string, std::string> game = FolderSnapshot(Game());

    engine.Rebuild(std::string());
    engine.Rebuild(std::string());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The list of installed updates could not be read.");
    ASSERT_NE(engine.FindRecord(2), nullptr);
    EXPECT_EQ(engine.FindRecord(2)->status, STATUS_DOWNLOADED);

    EXPECT_FALSE(InstallAll());
    EXPECT_EQ(view.reports.back().kind, "failed");
    EXPECT_EQ(view.reports.back().text, "The list of installed updates could not be read.");
    EXPECT_EQ(RawStore(), damaged);
    EXPECT_EQ(FolderSnapshot(Game()), game);
    EXPECT_FALSE(AppendInstalledEntry(engine.registryKey, 9, "Nine"));
    EXPECT_EQ(RawStore(), damaged);
}

// A second updater waits, telling so, and gives up after the bounded time without a change.
TEST_F(StagedEngineTest, InstallWaitsForTheLockThenGivesUpCleanly) {
    WriteFileBytes(Game() + "game.dat", "old");
    MakePackage(engine.downloadFolder, 3, "game.dat", "new");
    engine.Rebuild(std::string());
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // The lock is held by another thread (a mutex belongs to a thread on Windows).
    std::thread other([&] {
        UpdaterLock lock;
        // Another spelling of the same key.
        std::string spelling = registryKey;
        for (char& c : spelling) c = c == '\\' ? '/' : char(std::toupper(static_cast<unsigned char>(c)));
        bool got = lock.TryAcquire("/" + spelling + "/");
        std::unique_lock<std::mutex> hold(m);
        held = got;
        cv.notify_all();
        cv.wait(hold, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return held; });
    }
    engine.lockWaitMs = 300;
    EXPECT_FALSE(InstallAll());
    std::vector<std::string> texts = view.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Waiting for another updater to finish.."), texts.end());
    EXPECT_EQ(view.reports.back().text, "Another updater is still at work. Try again once it is done.");
    EXPECT_EQ(ReadFileBytes(Game() + "game.dat"), "old");
    EXPECT_EQ(StoredValue(), "");
    {
        std::lock_guard<std::mutex> hold(m);
        release = true;
        cv.notify_all();
    }
    other.join();
    EXPECT_TRUE(InstallAll());
    EXPECT_EQ(ReadFileBytes(Game() + "game.dat"), "new");
    EXPECT_EQ(StoredValue(), " (3 \"U3\")");
}

// The next start finishes what the store recorded and undoes what it did not, and removes
// what a cut-short store write left behind.
TEST_F(StagedEngineTest, StartUpFinishesOrUndoesTheJournal) {
    fs::create_directories(Game());
    const std::string journal = JournalPath(engine.registryKey, engine.installFolder);
    std::string key;
    ASSERT_TRUE(JournalKey(engine.registryKey, key, true));
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded" : "not recorded");
        WriteFileBytes(Game() + "a.txt.old-00000001", "old a");   // moved aside, the new one in place
        WriteFileBytes(Game() + "a.txt", "new a");
        WriteFileBytes(Game() + "b.txt.new-00000001", "new b");   // not yet in place
        Journal j;
        j.id = recorded ? 8 : 9;
        j.destinations = {Game()};
        j.files.push_back({Game() + "a.txt", Game() + "a.txt.new-00000001", Game() + "a.txt.old-00000001", "", true});
        j.files.push_back({Game() + "b.txt", Game() + "b.txt.new-00000001", Game() + "b.txt.old-00000001", "", false});
        ASSERT_TRUE(WriteJournal(journal, j, key));
        ASSERT_TRUE(RegistryKey(engine.registryKey, RegistryRoot::LocalMachine)
                            .SetString("InstalledUpdates", " (8 \"U8\")"));
        std::string stale;
        if (!RegistryStoreRoot().empty()) {
            for (const auto& e : fs::recursive_directory_iterator(RegistryStoreRoot()))
                if (e.path().filename() == "v_installedupdates")
                    stale = e.path().parent_path().string() + "/.tmp-abc123";
            WriteFileBytes(stale, "cut short");
        }
        Configure("");
        std::map<std::string, std::string> expected;
        if (recorded)
            expected = {{"a.txt", "new a"}, {"b.txt", "new b"}};
        else
            expected = {{"a.txt", "old a"}};
        EXPECT_EQ(FolderSnapshot(Game()), expected);
        EXPECT_FALSE(fs::exists(journal));
        if (!stale.empty()) {
            EXPECT_FALSE(fs::exists(stale));
        }
        fs::remove_all(Game());
        fs::create_directories(Game());
    }
}

// One journal per registry key whatever the download folder: an install of one download folder
// cut short by a kill is undone by the next updater of the key though its download folder is
// another, and undone once; a journal an older updater left in a download folder is not acted on.
TEST_F(StagedEngineTest, OneJournalPerKeyWhateverTheDownloadFolder) {
    const std::string journal = JournalPath(engine.registryKey, engine.installFolder);
    std::string key;
    ASSERT_TRUE(JournalKey(engine.registryKey, key, true));
    const std::string other = dir.Path() + "other-download/";
    fs::create_directories(other);
    // What an older updater would have acted on in the other download folder.
    const std::string planted = JournalPathIn(other, engine.registryKey);
    const std::string text =
            "MoxUpdater journal 1\nupdate\t9\t0\nfile\t0\t" + Game() + "keep\t" + Game() + "keep.txt\t\t\nend\n";
    WriteFileBytes(planted, text);
    const std::string log = dir.Path() + "events.log";
    ASSERT_TRUE(SetEventLog(log));
    const std::string install = dir.Path() + "game";
    for (bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded" : "not recorded");
        WriteFileBytes(Game() + "keep.txt", "the player's");
        WriteFileBytes(Game() + "a.txt.old-00000001", "old a");   // the kill came after both renames
        WriteFileBytes(Game() + "a.txt", "new a");
        Journal j;
        j.id = recorded ? 8 : 9;
        j.destinations = {Game()};
        j.files.push_back({Game() + "a.txt", Game() + "a.txt.new-00000001", Game() + "a.txt.old-00000001", "", true});
        ASSERT_TRUE(WriteJournal(journal, j, key));
        ASSERT_TRUE(RegistryKey(engine.registryKey, RegistryRoot::LocalMachine)
                            .SetString("InstalledUpdates", " (8 \"U8\")"));
        WriteFileBytes(log, "");
        UDINFO_DLLSAFE info = {"Game", "", other.c_str(), engine.registryKey.c_str(), install.c_str()};
        engine.Configure(info);
        const std::map<std::string, std::string> after = {{"a.txt", recorded ? "new a" : "old a"},
                                                          {"keep.txt", "the player's"}};
        EXPECT_EQ(FolderSnapshot(Game()), after);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(ReadFileBytes(planted), text);
        EXPECT_NE(ReadFileBytes(log).find("cannot be told from a planted one"), std::string::npos)
                << ReadFileBytes(log);
        // The first download folder's updater finds nothing left to do.
        Configure("");
        EXPECT_EQ(FolderSnapshot(Game()), after);
    }
    SetEventLog(std::string());
}
