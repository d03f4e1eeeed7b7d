// Engine set-up and the download conversation: settings, status texts, byte counts and summaries.
#include "tests/engine/EngineTestSupport.h"

#include "MoxDepot/RegistryKey.h"
#include "platform/FileSystem.h"

namespace {

// Drives an UpdateEngine through its settings, download callbacks and install requests, and checks
// the records, state and view reports that result. Most tests write engine.state by hand and then
// call OnProgress, OnFinished or InstallSelected directly, so no network is needed; the state
// tells the engine whether a callback belongs to the catalog or to an update package. The view
// collects reports in order, and tests clear it before the step they measure. Records are heap
// objects held by engine.records, while engine.selection points at the same objects, so rebuilding
// the list must also empty the selection.
TEST(EngineConfigure, SettingsAreCopiedAndCompleted) {
    struct Case {
        const char* name;
        const char* install;
        const char* key;
        std::string installFolder;
        std::string registryKey;
    } cases[] = {
            {"backslash path gets a slash", "D:\\Games\\Host", "Software\\Vendor\\Game", "D:\\Games\\Host/",
             "/Software\\Vendor\\Game/"},
            {"trailing backslash stays", "D:\\Games\\Host\\", "\\Software\\Vendor\\Game", "D:\\Games\\Host\\",
             "\\Software\\Vendor\\Game/"},
            {"trailing slash stays", "D:/Games/Host/", "/Software/Game/", "D:/Games/Host/", "/Software/Game/"},
            {"empty", "", "", "", "/"},
            {"null", nullptr, nullptr, "", "/"},
    };
    // An install folder ending in either kind of slash is kept, and an empty one stays empty
    // instead of turning into the root "/". The registry key differs: it gains a slash at both
    // ends where one is missing, so an empty or null key becomes a single "/". Inner backslashes
    // are left as they are.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateEngine engine(nullptr);
        UDINFO_DLLSAFE info = {"Host", "http://h/c.txt", nullptr, c.key, c.install};
        engine.Configure(info);
        EXPECT_EQ(engine.installFolder, c.installFolder);
        EXPECT_EQ(engine.registryKey, c.registryKey);
        EXPECT_EQ(engine.programName, "Host");
        EXPECT_EQ(engine.catalogUrl, "http://h/c.txt");
        EXPECT_EQ(engine.downloadFolder, "");
        EXPECT_EQ(engine.state, ENGINE_IDLE);
    }
}

// The first two checks look at the folder the fixture has already configured. The second Configure
// names a folder whose parent doesn't exist, and looking for that parent proves that no chain of
// folders was built.
TEST_F(EngineTest, DownloadFolderIsCreatedOneLevelOnly) {
    EXPECT_TRUE(PathMatchesAnything(dir.Path() + "download"));
    EXPECT_EQ(engine.downloadFolder, dir.Path() + "download/");
    std::string missing = dir.Path() + "missing/download";
    UDINFO_DLLSAFE deeper = {"", "", missing.c_str(), "", ""};
    engine.Configure(deeper);
    EXPECT_FALSE(PathMatchesAnything(dir.Path() + "missing"));
}

// The total picks the unit for both numbers, which is why 250000 of 3500000 reads 0.25 MB and not
// 250.00 Kb. The steps lie just above 1000 and 1000000: a total of 1000 is still shown in bytes,
// 1001 in Kb, and 1000000 still in Kb. With a total of zero there are no counts and the fraction
// is 0, which avoids a division by zero.
TEST_F(EngineTest, ProgressTextsAndFractions) {
    TUDRecord* a = AddRecord(1, STATUS_AVAILABLE, {}, "Track pack");
    engine.selection.Add(a);
    struct Case {
        uint32_t done, total;
        std::string counts;
        float fraction;
    } cases[] = {
            {10, 0, "", 0.0f},
            {500, 1000, "(500.00 bytes of 1000.00 bytes)", 0.5f},
            {1500, 2000, "(1.50 Kb of 2.00 Kb)", 0.75f},
            {1000000, 1000000, "(1000.00 Kb of 1000.00 Kb)", 1.0f},
            {250000, 3500000, "(0.25 MB of 3.50 MB)", 250000.0f / 3500000.0f},
            {0, 1001, "(0.00 Kb of 1.00 Kb)", 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts);
        DownloadProgress progress;
        progress.bytesDone = c.done;
        progress.bytesTotal = c.total;

        // The same progress is sent in three states. An update report names the selected record
        // and carries the counts, a catalog report has a fixed text and no record but the same
        // fraction, and an idle engine adds nothing, hence exactly two reports.
        view.Clear();
        engine.state = ENGINE_FETCHING_UPDATE;
        engine.OnProgress(progress);
        engine.state = ENGINE_FETCHING_CATALOG;
        engine.OnProgress(progress);
        engine.state = ENGINE_IDLE;
        engine.OnProgress(progress);

        ASSERT_EQ(view.reports.size(), 2u);
        EXPECT_EQ(view.reports[0].kind, "progress");
        EXPECT_EQ(view.reports[0].text, "Downloading update: Track pack " + c.counts);
        EXPECT_EQ(view.reports[0].record, a);
        EXPECT_FLOAT_EQ(view.reports[0].fraction, c.fraction);
        EXPECT_EQ(view.reports[1].text, "Checking for updates..");
        EXPECT_EQ(view.reports[1].record, nullptr);
        EXPECT_FLOAT_EQ(view.reports[1].fraction, c.fraction);
    }
}

TEST_F(EngineTest, ConnectingMakesTheViewBusyAndCancellable) {
    engine.OnConnecting("http://h/x", "x");
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0].kind, "busy");
    EXPECT_EQ(view.reports[0].text, "Connecting to server..");
    EXPECT_TRUE(view.reports[0].cancellable);
    EXPECT_EQ(view.reports[0].record, nullptr);
}

// The catalog's end rebuilds the list from the store, the download folder and the catalog.
TEST_F(EngineTest, CatalogSummaryCountsOutstandingUpdates) {
    // Update 1 is already in the store under the name "Old". A catalog entry with the same ID must
    // merge into that record: it keeps the stored name and isn't counted as new.
    RegistryKey(engine.registryKey, RegistryRoot::LocalMachine).SetString("InstalledUpdates", " (1 \"Old\")");
    const std::string entry1 = "{\nID: 1\nname: One\nurl: one.upd\n}\n";
    const std::string entry2 = "{\nID: 2\nname: Two\nurl: two.upd\n}\n";
    const std::string entry3 = "{\nID: 3\nname: Three\nurl: three.upd\n}\n";
    // Having no url, this entry still becomes a record but is not counted as an available update.
    // With entry1 it gives two records, "Old" and "Broken", and no new updates.
    const std::string broken = "{\nID: 4\nname: Broken\n}\n";
    struct Case {
        std::string catalog;
        std::string text;
        int records;
    } cases[] = {
            {"", "There are no new updates available!", 1},
            {entry1 + broken, "There are no new updates available!", 2},
            {entry1 + entry2, "There's 1 new update available!", 2},
            {entry2 + entry3 + broken, "There are 2 new updates available!", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = engine.downloadFolder + "updates.txt";
        WriteFileBytes(path, c.catalog);
        // Record 50 is in neither the store nor the catalog, so it must vanish. If the engine
        // added to the old list instead of rebuilding it, the record count would be one too high.
        AddRecord(50, STATUS_AVAILABLE);
        engine.Select(engine.FindRecord(50), true);
        view.Clear();
        engine.state = ENGINE_FETCHING_CATALOG;
        // The code keeps its default value, which OnFinished takes as success, so the file at
        // localPath is read.
        DownloadResult result;
        result.localPath = path;
        engine.OnFinished(result);
        EXPECT_EQ(engine.state, ENGINE_IDLE);
        EXPECT_EQ(engine.records.GetSize(), c.records);
        EXPECT_EQ(engine.records[0]->name, "Old");
        EXPECT_EQ(engine.selection.GetSize(), 0);   // the rebuild let go of every record
        ASSERT_EQ(view.reports.size(), 1u);
        EXPECT_EQ(view.reports[0].kind, "finished");
        EXPECT_EQ(view.reports[0].text, c.text);
    }
}

TEST_F(EngineTest, FailedCatalogStillListsInstalledUpdates) {
    RegistryKey(engine.registryKey, RegistryRoot::LocalMachine).SetString("InstalledUpdates", " (1 \"Old\")");
    // A readable catalog lies at the result's path, yet update 2 must not be listed: after a
    // failure the file is ignored and the list comes from the store alone.
    WriteFileBytes(engine.downloadFolder + "updates.txt", "{\nID: 2\nurl: two.upd\n}\n");
    for (int code : {DOWNLOAD_NO_SERVER, DOWNLOAD_CANCELLED}) {
        SCOPED_TRACE(code);
        view.Clear();
        engine.state = ENGINE_FETCHING_CATALOG;
        DownloadResult result;
        result.code = code;
        // Both codes carry the same message, which shows that the final text is taken from the
        // result and not worked out from the code.
        result.message = "Download cancelled.";
        result.localPath = engine.downloadFolder + "updates.txt";
        engine.OnFinished(result);
        EXPECT_EQ(engine.state, ENGINE_IDLE);
        ASSERT_EQ(engine.records.GetSize(), 1);
        EXPECT_EQ(engine.records[0]->status, STATUS_INSTALLED);
        ASSERT_EQ(view.reports.size(), 1u);
        EXPECT_EQ(view.reports[0].kind, "finished");
        EXPECT_EQ(view.reports[0].text, "Download cancelled.");
    }
}

TEST_F(EngineTest, PackageDownloadEnds) {
    TUDRecord* a = AddRecord(1, STATUS_AVAILABLE, {}, "A");
    // OnFinished compares the result's localPath with this path to decide whether the finished
    // download belongs to the selected record.
    a->packagePath = engine.downloadFolder + "a.upd";
    engine.Select(a, true);

    // Another download's path: not this record's, nothing happens.
    engine.state = ENGINE_FETCHING_UPDATE;
    DownloadResult other;
    other.localPath = engine.downloadFolder + "b.upd";
    engine.OnFinished(other);
    EXPECT_TRUE(view.reports.empty());
    EXPECT_EQ(engine.state, ENGINE_FETCHING_UPDATE);

    // A failure leaves the selection for another try.
    DownloadResult failed;
    failed.code = DOWNLOAD_NOT_FOUND;
    failed.message = "File not found";
    failed.localPath = a->packagePath;
    engine.OnFinished(failed);
    EXPECT_EQ(engine.state, ENGINE_IDLE);
    ASSERT_EQ(view.Texts(), std::vector<std::string>{"File not found"});
    EXPECT_TRUE(engine.IsSelected(a));
}

// Available and downloaded records count as outstanding, installed and failed ones don't. The last
// case therefore gives 2 from three records, and a lone failed record still leads to the
// "installed all" text.
TEST_F(EngineTest, InstallWithNothingSelectedReportsTheSummary) {
    struct Case {
        std::vector<int> statuses;
        std::string text;
    } cases[] = {
            {{}, "You have installed all available updates for now!"},
            {{STATUS_INSTALLED, STATUS_FAILED}, "You have installed all available updates for now!"},
            {{STATUS_DOWNLOADED}, "There's still 1 new update available!"},
            {{STATUS_AVAILABLE, STATUS_INSTALLED, STATUS_DOWNLOADED}, "There are still 2 new updates available!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The records are freed before RemoveAll drops the pointers to them; in the other order
        // their addresses would be lost.
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        for (size_t i = 0; i < c.statuses.size(); ++i) AddRecord(static_cast<int>(i), c.statuses[i]);
        view.Clear();
        engine.InstallSelected();
        ASSERT_EQ(view.reports.size(), 1u);
        EXPECT_EQ(view.reports[0].kind, "finished");
        EXPECT_EQ(view.reports[0].text, c.text);
    }
}

TEST_F(EngineTest, BusyEngineIgnoresRefreshAndInstall) {
    AddRecord(1, STATUS_AVAILABLE);
    engine.Select(engine.FindRecord(1), true);
    // The busy states are set by hand with no transfer behind them, so a running downloader
    // afterwards could only come from one of the two ignored calls.
    for (int state : {ENGINE_FETCHING_CATALOG, ENGINE_FETCHING_UPDATE}) {
        engine.state = state;
        engine.Refresh();
        engine.InstallSelected();
        EXPECT_EQ(engine.state, state);
        EXPECT_TRUE(view.reports.empty());
        EXPECT_FALSE(engine.downloader.IsRunning());
    }
    // Back to idle before the fixture is torn down, as no download stands behind the forced state.
    engine.state = ENGINE_IDLE;
}

// A refused start reports nothing: the engine stays idle and can be asked again.
TEST_F(EngineTest, RefusedDownloadLeavesTheEngineIdle) {
    RecordingMessageBoxes boxes;
    engine.Refresh();
    EXPECT_EQ(engine.state, ENGINE_IDLE);
    // The second attempt takes the other way into a download: an available record has no package
    // yet, so InstallSelected must fetch it first. Its selection has to survive the refusal, or a
    // retry would find nothing to install.
    TUDRecord* a = AddRecord(1, STATUS_AVAILABLE);
    engine.Select(a, true);
    engine.InstallSelected();
    EXPECT_EQ(engine.state, ENGINE_IDLE);
    EXPECT_TRUE(view.reports.empty());
    EXPECT_TRUE(engine.IsSelected(a));
}

TEST_F(EngineTest, FailedInstallStopsWithTheRecordFirst) {
    TUDRecord* a = AddRecord(1, STATUS_DOWNLOADED, {}, "A");
    TUDRecord* b = AddRecord(2, STATUS_DOWNLOADED, {}, "B");
    engine.Select(a, true);
    engine.Select(b, true);
    // The status changes after Select, so the record is already in the selection when the install
    // reaches it.
    a->status = STATUS_FAILED;   // an install of a failed record does nothing
    engine.InstallSelected();
    // Two reports, both about A, show that B was never tried. Both records stay selected with A in
    // front, and the stored value remains empty because nothing was installed.
    ASSERT_EQ(view.reports.size(), 2u);
    EXPECT_EQ(view.reports[0].kind, "busy");
    EXPECT_EQ(view.reports[0].text, "Installing update: A");
    EXPECT_FALSE(view.reports[0].cancellable);
    EXPECT_EQ(view.reports[0].record, a);
    EXPECT_EQ(view.reports[1].kind, "failed");
    EXPECT_EQ(view.reports[1].text, "There was a problem installing update: A");
    EXPECT_EQ(engine.selection.GetSize(), 2);
    EXPECT_EQ(engine.selection[0], a);
    EXPECT_EQ(StoredValue(), "");
}

// Closing while a download runs: the downloader's cancellation arrives after the records are gone.
TEST_F(EngineTest, DestructionDuringADownloadReportsNothing) {
    if (!HttpAvailable()) GTEST_SKIP() << "no test server";
    WriteFileBytes(HttpRoot() + "engine-destroy.bin", std::string(256 * 1024, 'x'));
    // Declared outside the block so that it outlives the engine, which holds a pointer to it and
    // could still report while being destroyed.
    RecordingView lateView;
    {
        UpdateEngine doomed(&lateView);
        std::string url = HttpUrl("slow/engine-destroy.bin");
        UDINFO_DLLSAFE info = {"Game", url.c_str(), dir.Path().c_str(), "", ""};
        doomed.Configure(info);
        TUDRecord* r = new TUDRecord(STATUS_AVAILABLE);
        r->id = 1;
        doomed.records.Add(r);
        doomed.Select(r, true);
        doomed.Refresh();
        // Without a download in progress at this point, the destructor would have nothing to
        // cancel and the test would pass without proving anything.
        ASSERT_EQ(doomed.state, ENGINE_FETCHING_CATALOG);
        // Drops the reports made while connecting, so that whatever is found after the block came
        // from the destruction.
        lateView.Clear();
    }
    EXPECT_TRUE(lateView.reports.empty());
}

}   // namespace
