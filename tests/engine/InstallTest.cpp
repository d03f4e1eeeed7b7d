// Install batches over real packages: the step sequence, recording, unticking and stopping at a failure.
#include "tests/engine/EngineTestSupport.h"

#include "MoxDepot/RegistryKey.h"
#include "installer/Package.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs install batches from package files to installed payloads. Packages are written to the
// server's folder or the download folder, Rebuild makes the record list from a catalog text and
// the folder, and the ticked records go through InstallSelected. Packages in the download folder
// must be there before Rebuild, which lists them as downloaded; one that is only on the server is
// fetched during the batch, while the test pumps messages. The outcome is read from the view's
// reports, the stored registry value, the record states and the files on disk.
class InstallTest : public EngineTest {
protected:
    void SetUp() override {
        if (!HttpAvailable()) GTEST_SKIP() << "no test server";
        // The clock value keeps the served files of one test apart from those of other tests and
        // runs.
        served = "engine-install/" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "/";
        fs::create_directories(HttpRoot() + served);
        fs::create_directories(dir.Path() + "payloads");
    }

    // A move package whose payload lands in the game's data folder.
    void MakePackage(const std::string& packagePath, int id, const std::string& name, size_t payloadSize) {
        // The payload keeps this name when installed: "A" becomes A.bin, which the batch test
        // looks for in game/data.
        std::string payload = dir.Path() + "payloads/" + name + ".bin";
        std::string bytes;
        // The letters depend on position and id: id 1 starts b, i, p and id 2 starts c, j, q, so
        // the two payloads differ.
        for (size_t i = 0; i < payloadSize; ++i) bytes += static_cast<char>('a' + (i * 7 + id) % 26);
        WriteFileBytes(payload, bytes);
        TUDRecord record(STATUS_AVAILABLE);
        record.id = id;
        record.name = name;
        record.description = "Package " + name;
        record.installType = INSTALL_MOVE;
        record.destination = "<INSTALLDIR>data";
        record.payloadPath = payload;
        // The checksum is read from the finished payload, so this comes after the write and before
        // WritePackage stores the record.
        ASSERT_TRUE(ComputeFileCrc(MoxStr(payload), record.crc));
        WritePackage(record, packagePath);
    }

    // Server packages are fetched through the throttled path, so progress reports arrive.
    std::string Entry(int id, const std::string& name, const std::string& file) const {
        // served + file is the path the tests pass to MakePackage below HttpRoot(), so the address
        // and the written package must use the same file name.
        return "{\nID: " + std::to_string(id) + "\nname: " + name + "\nurl: " + HttpUrl("slow/" + served + file) +
               "\n}\n";
    }

    void Rebuild(const std::string& catalog) {
        // The name is appended as it is, which relies on engine.downloadFolder ending in a
        // separator.
        std::string path = engine.downloadFolder + "updates.txt";
        WriteFileBytes(path, catalog);
        engine.Rebuild(path);
    }

    std::string served;
};

// Gives the mode a view would show after this report. Progress keeps the previous mode, so after a
// cancellable busy report it stays "busy, cancellable" until a finished or failed report makes it
// "idle".
const char* Mode(const Report& r, const char* previous) {
    if (r.kind == "busy") return r.cancellable ? "busy, cancellable" : "busy";
    if (r.kind == "progress") return previous;
    return "idle";
}

// A is still on the server, B lies downloaded: both install, in that order, each recorded.
TEST_F(InstallTest, BatchFollowsTheStepSequence) {
    MakePackage(HttpRoot() + served + "a.upd", 1, "A", 96 * 1024);
    MakePackage(engine.downloadFolder + "b.upd", 2, "B", 3000);
    // The catalog names only A; B gets into the list from the download folder and stands before A.
    Rebuild(Entry(1, "A", "a.upd"));
    ASSERT_EQ(engine.records.GetSize(), 2);
    TUDRecord* b = engine.records[0];
    TUDRecord* a = engine.records[1];
    ASSERT_EQ(b->status, STATUS_DOWNLOADED);
    ASSERT_EQ(a->status, STATUS_AVAILABLE);
    // Ticking order decides the batch order: A is second in the list but is ticked first, so it
    // installs first.
    ASSERT_TRUE(engine.Select(a, true));
    ASSERT_TRUE(engine.Select(b, true));

    engine.InstallSelected();
    // InstallSelected returns while A is still being fetched; the rest of the batch runs inside
    // WaitUntilIdle.
    EXPECT_EQ(engine.state, ENGINE_FETCHING_UPDATE);
    ASSERT_TRUE(WaitUntilIdle());

    struct Step {
        std::string text;   // a progress step gives the text's start
        const char* mode;
        int state;
        TUDRecord* record;
    };
    const Step steps[] = {
            {"Connecting to server..", "busy, cancellable", ENGINE_IDLE, nullptr},   // reported from inside Start
            {"Downloading update: A ", "busy, cancellable", ENGINE_FETCHING_UPDATE, a},
            {"Finished downloading A", "idle", ENGINE_FETCHING_UPDATE, nullptr},
            {"Installing update: A", "busy", ENGINE_IDLE, a},
            {"Successfully installed update: A", "idle", ENGINE_IDLE, nullptr},
            {"Installing update: B", "busy", ENGINE_IDLE, b},
            {"Successfully installed update: B", "idle", ENGINE_IDLE, nullptr},
            {"You have installed all available updates for now!", "idle", ENGINE_IDLE, nullptr},
    };
    const size_t count = sizeof steps / sizeof steps[0];
    // Index of the next expected step. "Connecting" matches step 0 and moves it to 1, where it
    // stays through all progress reports; "Finished downloading A" then skips to 2, matches there
    // and leaves 3.
    size_t step = 0;
    const char* mode = "idle";
    for (const Report& r : view.reports) {
        SCOPED_TRACE(r.text);
        mode = Mode(r, mode);
        const Step* s;
        if (r.kind == "progress") {
            ASSERT_EQ(step, 1u);   // only while A downloads
            s = &steps[1];
            EXPECT_EQ(r.text.compare(0, s->text.size(), s->text), 0);
        } else {
            if (step == 1) step = 2;   // the progress step, if any, is over
            // Stops at a surplus report, which would otherwise read past the end of steps.
            ASSERT_LT(step, count);
            s = &steps[step++];
            EXPECT_EQ(r.text, s->text);
        }
        EXPECT_STREQ(mode, s->mode);
        EXPECT_EQ(r.state, s->state);
        EXPECT_EQ(r.record, s->record);
    }
    // The loop checks only reports that came; this catches a batch that ended early.
    EXPECT_EQ(step, count);

    // Each install appends its entry with a leading space, so the value also shows the order.
    EXPECT_EQ(StoredValue(), " (1 \"A\") (2 \"B\")");
    EXPECT_EQ(a->status, STATUS_INSTALLED);
    EXPECT_EQ(b->status, STATUS_INSTALLED);
    EXPECT_EQ(a->description, "Package A");   // a record keeps its own description
    EXPECT_EQ(engine.selection.GetSize(), 0);
    EXPECT_EQ(engine.state, ENGINE_IDLE);
    EXPECT_TRUE(fs::exists(dir.Path() + "game/data/A.bin"));
    EXPECT_TRUE(fs::exists(dir.Path() + "game/data/B.bin"));
}

TEST_F(InstallTest, UntickingDuringTheDownloadChangesTheBatch) {
    MakePackage(HttpRoot() + served + "a.upd", 1, "A", 64 * 1024);
    MakePackage(engine.downloadFolder + "b.upd", 2, "B", 100);
    MakePackage(engine.downloadFolder + "c.upd", 3, "C", 100);
    Rebuild(Entry(1, "A", "a.upd"));
    for (int id : {1, 2, 3}) ASSERT_TRUE(engine.Select(engine.FindRecord(id), true));
    engine.InstallSelected();
    // Both unticks below must happen during A's download, so nothing is pumped before them.
    ASSERT_EQ(engine.state, ENGINE_FETCHING_UPDATE);
    engine.Deselect(engine.FindRecord(1));   // being downloaded: stays
    engine.Deselect(engine.FindRecord(2));
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(StoredValue(), " (1 \"A\") (3 \"C\")");
    // B was dropped from the batch, not from the list: its package stays ready for a later
    // install.
    EXPECT_EQ(engine.FindRecord(2)->status, STATUS_DOWNLOADED);
}

// A package that fails its checks after the download stops the batch before anything else.
TEST_F(InstallTest, FailedInstallStopsTheBatch) {
    RecordingMessageBoxes boxes;
    // The server does deliver these bytes, so the download succeeds and the failure comes at the
    // install step.
    WriteFileBytes(HttpRoot() + served + "f.upd", "this is no package");
    MakePackage(HttpRoot() + served + "g.upd", 2, "G", 100);
    Rebuild(Entry(1, "F", "f.upd") + Entry(2, "G", "g.upd"));
    TUDRecord* f = engine.FindRecord(1);
    TUDRecord* g = engine.FindRecord(2);
    engine.Select(f, true);
    engine.Select(g, true);
    engine.InstallSelected();
    ASSERT_TRUE(WaitUntilIdle());
    // Calling back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(view.reports.empty());
    EXPECT_EQ(view.reports.back().kind, "failed");
    EXPECT_EQ(view.reports.back().text, "There was a problem installing update: F");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "F did not survive the download. Try downloading it again.");
    // G exists on the server only, so its absence here shows that the batch never went on to fetch
    // it.
    EXPECT_FALSE(fs::exists(engine.downloadFolder + "g.upd"));
    // Both stay ticked with F in front, which is why the second attempt meets F first again.
    EXPECT_EQ(engine.selection.GetSize(), 2);
    EXPECT_EQ(engine.selection[0], f);
    EXPECT_EQ(StoredValue(), "");

    // Trying again fails the same way and still reaches nothing behind it.
    view.Clear();
    engine.InstallSelected();
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(view.reports.back().text, "There was a problem installing update: F");
    EXPECT_FALSE(fs::exists(engine.downloadFolder + "g.upd"));
}

TEST_F(InstallTest, LocalPackagesJoinTheListOncePerId) {
    // Must be stored before Rebuild, so that id 3 is already taken when three.upd is found.
    RegistryKey(engine.registryKey, RegistryRoot::LocalMachine).SetString("InstalledUpdates", " (3 \"Old\")");
    MakePackage(engine.downloadFolder + "one.upd", 1, "One", 10);
    MakePackage(engine.downloadFolder + "two.upd", 1, "Two", 10);
    MakePackage(engine.downloadFolder + "three.upd", 3, "Three", 10);
    WriteFileBytes(engine.downloadFolder + "broken.upd", "not a package");
    fs::create_directories(engine.downloadFolder + "folder.upd");
    Rebuild(Entry(1, "Catalog one", "x.upd") + Entry(4, "Four", "four.upd"));
    // Id 3 comes from the store, id 1 from one of two packages and id 4 from the catalog. The
    // second package of id 1, the catalog's entry for it, three.upd, the broken file and the
    // folder add nothing.
    ASSERT_EQ(engine.records.GetSize(), 3);
    EXPECT_EQ(engine.records[0]->name, "Old");
    // Only the id is checked, so either of the two packages may be the one that is listed.
    EXPECT_EQ(engine.records[1]->id, 1);
    // Downloaded, not available, shows that the local package won over the catalog entry.
    EXPECT_EQ(engine.records[1]->status, STATUS_DOWNLOADED);
    EXPECT_EQ(engine.records[1]->sizeText, "");
    EXPECT_EQ(engine.records[2]->name, "Four");
    EXPECT_TRUE(fs::exists(engine.downloadFolder + "three.upd"));   // hidden, not deleted
}

}   // namespace
