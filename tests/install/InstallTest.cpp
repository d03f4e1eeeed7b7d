// Tests of Install: move, run, unzip and self-install, and what they leave behind.
#include "MoxDepot/RegistryKey.h"
#include "catalog/InstalledStore.h"
#include "installer/Install.h"
#include "model/TUDRecord.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"
#include "tests/zip/ZipWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Fixture(const std::string& name) { return MOX_TEST_SETTING(MOX_ZIP_FIXTURES) + name; }

// The payload program or script, as bytes, and the file name it needs (Windows runs by extension).
struct Payload {
    std::string bytes;
    std::string fileName;
};
Payload PayloadProgram(int exitCode) {
    std::string path = exitCode == 0 ? MOX_TEST_SETTING(MOX_PAYLOAD_EXIT0) : MOX_TEST_SETTING(MOX_PAYLOAD_EXIT1);
    return {ReadFileBytes(path), "setup" + fs::path(path).extension().string()};
}

// A tree through the platform's own calls, which take paths past 260 characters on Windows (the
// C++ library's do not, under Wine): a file's bytes or "<folder>", by its path below folder.
void LongSnapshot(const std::string& folder, const std::string& below, std::map<std::string, std::string>& tree) {
    for (const FileMatch& m : FindFiles(folder + below + "*")) {
        if (m.name == "." || m.name == "..") continue;
        std::string path = below + m.name;
        if (m.isDirectory) {
            tree[path] = "<folder>";
            LongSnapshot(folder, path + "/", tree);
            continue;
        }
        std::string bytes;
        if (std::FILE* f = OpenFile(folder + path, "rb")) {
            char block[4096];
            for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
            std::fclose(f);
        }
        tree[path] = bytes;
    }
}
std::map<std::string, std::string> LongSnapshot(const std::string& folder) {
    std::map<std::string, std::string> tree;
    LongSnapshot(folder, "", tree);
    return tree;
}
void RemoveLongTree(const std::string& folder) {
    for (const FileMatch& m : FindFiles(folder + "*")) {
        if (m.name == "." || m.name == "..") continue;
        if (m.isDirectory)
            RemoveLongTree(folder + m.name + "/");
        else
            RemoveFile(folder + m.name);
    }
    RemoveEmptyFolder(folder);
}

bool WaitForFile(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}   // namespace

class InstallTest : public TempDirTest {
protected:
    InstallTest() : record(STATUS_DOWNLOADED) {
        downloads = dir.File("dl/");
        fs::create_directories(downloads);
        record.name = "Patch";
        record.id = 7;
        record.destination = dir.File("game/data/");
    }

    // Puts a payload into the download folder, as the package procedure leaves it.
    void SetPayload(const std::string& fileName, const std::string& bytes, int installType) {
        record.fileName = fileName;
        record.payloadPath = downloads + fileName;
        record.installType = installType;
        WriteFileBytes(record.payloadPath, bytes);
    }

    std::string downloads;
    TUDRecord record;
    RecordingMessageBoxes boxes;
};

TEST_F(InstallTest, FailedRecordsAndUnknownTypesDoNothing) {
    struct Case {
        int status;
        int installType;
    } cases[] = {{STATUS_FAILED, INSTALL_MOVE},
                 {STATUS_DOWNLOADED, 0},
                 {STATUS_DOWNLOADED, 6},
                 // An older package of type 5 holds anything but a patch archive: nothing happens.
                 {STATUS_DOWNLOADED, INSTALL_PATCH}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installType);
        record.status = c.status;
        SetPayload("file.bin", "payload", c.installType);
        Install(record, InstallContext{});
        EXPECT_EQ(record.status, c.status);
        EXPECT_TRUE(fs::exists(record.payloadPath.str()));
        EXPECT_FALSE(fs::exists(record.destination.str()));
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// A package that fails when opened before the install stops it: the action never runs.
TEST_F(InstallTest, AvailableRecordWhosePackageFailsIsNotInstalled) {
    InstallContext context;
    context.folders.downloadFolder = downloads;
    // A package that names the installation folder, which this context lacks.
    {
        TUDRecord writer(STATUS_DOWNLOADED);
        writer.name = "Patch";
        writer.id = 7;
        writer.installType = INSTALL_MOVE;
        writer.destination = "<INSTALLDIR>";
        writer.payloadPath = dir.File("file.bin");
        WriteFileBytes(writer.payloadPath, "payload");
        WritePackage(writer, downloads + "nodest.upd");
    }
    struct Case {
        const char* package;
        int status;
        const char* box;
    } cases[] = {
            {"missing.upd", STATUS_AVAILABLE, "Patch did not survive the download. Try downloading it again."},
            {"nodest.upd", STATUS_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        boxes.boxes.clear();
        TUDRecord available(STATUS_AVAILABLE);
        available.name = "Patch";
        available.packagePath = downloads + c.package;
        available.installType = INSTALL_MOVE;
        available.destination = dir.File("game/");
        Install(available, context);
        EXPECT_EQ(available.status, c.status);
        if (c.box) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.box);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(available.description, "Couldn't build destination directory");
            EXPECT_TRUE(fs::exists(downloads + "file.bin"));   // extracted, never moved
        }
        EXPECT_FALSE(fs::exists(dir.File("game/file.bin")));
    }
}

TEST_F(InstallTest, MoveMakesFoldersAndReplacesExistingFile) {
    // An absolute destination comes without its trailing separator: the file still goes inside.
    struct Case {
        const char* what;
        const char* destination;
        const char* folder;
        bool existing;
    } cases[] = {
            {"new folders", "game/new/deep/", "game/new/deep/", false},
            {"replacing", "game/old/", "game/old/", true},
            {"no trailing separator", "game/plain", "game/plain/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.status = STATUS_DOWNLOADED;
        record.destination = dir.File(c.destination);
        std::string folder = dir.File(c.folder);
        if (c.existing) {
            fs::create_directories(folder);
            WriteFileBytes(folder + "file.bin", "old version");
        }
        SetPayload("file.bin", "new version", INSTALL_MOVE);
        Install(record, InstallContext{});
        EXPECT_EQ(record.status, STATUS_INSTALLED);
        EXPECT_EQ(ReadFileBytes(folder + "file.bin"), "new version");
        EXPECT_FALSE(fs::exists(record.payloadPath.str()));
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// The folder chain only fails where folders can never be made (a read-only or full disk), so
// a file in the way shows up as the move's own failure.
TEST_F(InstallTest, MoveAndUnzipFailuresAreShown) {
    WriteFileBytes(dir.File("blocker"), "a file where a folder should be");
    struct Case {
        const char* what;
        int installType;
        bool blockedFolder;
        bool payloadPresent;
        const char* text;
        const char* caption;
    } cases[] = {
            {"move, folder blocked", INSTALL_MOVE, true, true, "Couldn't move file for Patch", ""},
            {"move, payload gone", INSTALL_MOVE, false, false, "Couldn't move file for Patch", ""},
            {"unzip, no archive", INSTALL_UNZIP, false, true, "Patch could not be unzipped properly.", "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        record.destination = c.blockedFolder ? dir.File("blocker/sub/") : dir.File("game/");
        SetPayload("file.bin", "no zip archive", c.installType);
        if (!c.payloadPresent) fs::remove(record.payloadPath.str());
        Install(record, InstallContext{});
        EXPECT_EQ(record.status, STATUS_DOWNLOADED);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, c.text);
        EXPECT_EQ(boxes.boxes[0].caption, c.caption);
        EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
    }
}

// A file where a folder should be fails the move at once (no wait mends it), and the event log
// names the path and the reason once behind the player's unchanged text.
TEST_F(InstallTest, MoveIntoAFileForAFolderFailsAtOnceAndLogsWhy) {
    const std::string logPath = dir.File("events.log");
    ASSERT_TRUE(SetEventLog(logPath));
    fs::create_directories(dir.File("game"));
    WriteFileBytes(dir.File("game/tracks"), "a file where the tracks folder should be");
    struct Case {
        const char* what;
        std::string destination;
        std::string named;   // the path the log line names
    } cases[] = {
            {"the destination is a file", dir.File("game/tracks/"), dir.File("game/tracks/one.trk")},
            {"a folder above it is a file", dir.File("game/tracks/fast/"), dir.File("game/tracks/fast")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        record.destination = c.destination;
        SetPayload("one.trk", "track", INSTALL_MOVE);
        size_t logged = ReadFileBytes(logPath).size();
        auto start = std::chrono::steady_clock::now();
        Install(record, InstallContext{});
        auto took = std::chrono::steady_clock::now() - start;
        // Retrying took 20 x 50 ms at the least.
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_EQ(record.status, STATUS_DOWNLOADED);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Couldn't move file for Patch");
        EXPECT_EQ(ReadFileBytes(record.payloadPath.str()), "track");
        EXPECT_EQ(ReadFileBytes(dir.File("game/tracks")), "a file where the tracks folder should be");

        std::string log = ReadFileBytes(logPath).substr(logged);
        std::vector<std::string> causes;
        for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = log.substr(at, end - at);
            size_t cause = line.find(" update 7: ");
            if (cause != std::string::npos) causes.push_back(line.substr(cause + 11));
        }
        ASSERT_EQ(causes.size(), 1u) << log;
        EXPECT_NE(causes[0].find(c.named), std::string::npos) << causes[0];
        size_t reason = causes[0].rfind(": ");
        ASSERT_NE(reason, std::string::npos) << causes[0];
        EXPECT_GT(causes[0].size(), reason + 2) << causes[0];
#ifndef _WIN32
        EXPECT_EQ(causes[0].substr(reason), ": Not a directory");
#endif
    }
    SetEventLog(std::string());
}

// Exit code 0 is the only success; the program runs in the destination folder.
TEST_F(InstallTest, RunCountsExitCodeZeroAsInstalled) {
    struct Case {
        const char* what;
        int exitCode;
        bool present;
        int status;
    } cases[] = {
            {"exit 0", 0, true, STATUS_INSTALLED},
            {"exit 1", 1, true, STATUS_DOWNLOADED},
            {"cannot start", 0, false, STATUS_DOWNLOADED},
    };
    const std::string logPath = dir.File("events.log");
    ASSERT_TRUE(SetEventLog(logPath));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.status = STATUS_DOWNLOADED;
        record.destination = dir.File(std::string("run-") + std::to_string(c.exitCode) + (c.present ? "/" : "-none/"));
        fs::create_directories(record.destination.str());
        Payload payload = PayloadProgram(c.exitCode);
        SetPayload(payload.fileName, payload.bytes, INSTALL_RUN);
        if (!c.present) fs::remove(record.payloadPath.str());
        size_t logged = ReadFileBytes(logPath).size();
        Install(record, InstallContext{});
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(fs::exists(record.destination + "ran.txt"), c.present);
        // A program that never started says why, with its path.
        std::string log = ReadFileBytes(logPath).substr(logged);
        std::string why =
                "ran " + record.payloadPath.str() + ": could not start (start " + record.payloadPath.str() + ": ";
        EXPECT_EQ(log.find(why) != std::string::npos, !c.present) << log;
    }
    SetEventLog(std::string());
    EXPECT_TRUE(boxes.boxes.empty());
}

// Only an archive whose every entry was written counts as installed.
TEST_F(InstallTest, UnzipInstallsOnlyWhenEveryEntryIsWritten) {
    std::string damaged = ReadFileBytes(Fixture("stored.zip"));
    size_t at = damaged.find("CORRUPT-ME-PLEASE");
    ASSERT_NE(at, std::string::npos);
    damaged[at] = 'K';
    struct Case {
        const char* what;
        std::string archive;
        int status;
    } cases[] = {
            {"whole", ReadFileBytes(Fixture("tree.zip")), STATUS_INSTALLED},
            {"bad crc", damaged, STATUS_DOWNLOADED},
            {"folder blocked", ReadFileBytes(Fixture("tree.zip")), STATUS_DOWNLOADED},
    };
    WriteFileBytes(dir.File("blocker"), "a file where a folder should be");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        record.status = STATUS_DOWNLOADED;
        record.destination = dir.File(std::string("unzip-") + (c.status == STATUS_INSTALLED ? "a/" : "b/"));
        if (std::string(c.what) == "folder blocked") record.destination = dir.File("blocker/sub/");
        SetPayload("content.zip", c.archive, INSTALL_UNZIP);
        testing::internal::CaptureStdout();
        Install(record, InstallContext{});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(record.status, c.status);
        EXPECT_EQ(boxes.boxes.size(), c.status == STATUS_INSTALLED ? 0u : 1u);
        EXPECT_TRUE(fs::exists(record.payloadPath.str()));
    }
    EXPECT_EQ(ReadFileBytes(dir.File("unzip-a/sub/a.txt")), "alpha\n");
    EXPECT_EQ(boxes.boxes.back().text, "Patch could not be unzipped properly.");
}

TEST_F(InstallTest, SelfInstallDeclinedOrUnstartableKeepsRunning) {
    const std::string question =
            "Patch cannot be installed while the Updater is running. Do you want to quit this program"
            " automatically and install Patch ?";
    fs::create_directories(record.destination.str());
    Payload payload = PayloadProgram(0);
    for (bool answerYes : {false, true}) {
        SCOPED_TRACE(answerYes ? "yes, payload missing" : "no");
        boxes.boxes.clear();
        boxes.answers = {answerYes ? MB_ANSWER_YES : MB_ANSWER_NO};
        SetPayload(payload.fileName, payload.bytes, INSTALL_SELF);
        if (answerYes) fs::remove(record.payloadPath.str());
        Install(record, InstallContext{});
        EXPECT_EQ(record.status, STATUS_DOWNLOADED);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, question);
        EXPECT_EQ(boxes.boxes[0].caption, "Alert");
        EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNO);
        EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_QUESTION);
    }
    EXPECT_FALSE(fs::exists(record.destination + "ran.txt"));
}

// Answered Yes: the payload starts, the update is in the store, the process ends with code 0.
// The child of a death test may start the test again from the top (Windows), so every path is
// a fixed name below the run's scratch folder (which the child shares), the store key is fixed
// and the set-up is repeatable.
// The host's exit handlers must not run once the new version has started.
std::string exitMarker;
void WriteExitMarker() { WriteFileBytes(exitMarker, "ran"); }

TEST(InstallSelfTest, YesRecordsUpdateAndEndsProcessWithZero) {
    const std::string root = RunScratch() + "InstallSelfYes/";
    fs::remove_all(root);
    fs::create_directories(root + "dl");
    fs::create_directories(root + "game");
    SetRegistryStoreRoot(root + "registry");
    const std::string key = "Software\\MoxUpdaterTests\\InstallSelf";
    RegistryKey(key, RegistryRoot::LocalMachine).SetString("InstalledUpdates", "");

    InstallContext context;
    context.recordInstalled = [&key](const TUDRecord& installed) {
        AppendInstalledEntry(key, installed.id, installed.name);
    };
    TUDRecord record(STATUS_DOWNLOADED);
    record.name = "Game 1.1";
    record.id = 42;
    record.installType = INSTALL_SELF;
    record.destination = root + "game/";
    Payload payload = PayloadProgram(0);
    record.fileName = payload.fileName;
    record.payloadPath = root + "dl/" + payload.fileName;
    WriteFileBytes(record.payloadPath, payload.bytes);
    RecordingMessageBoxes boxes;
    boxes.answers = {MB_ANSWER_YES};

    exitMarker = root + "atexit.txt";
    EXPECT_EXIT(
            {
                std::atexit(WriteExitMarker);
                Install(record, context);
            },
            testing::ExitedWithCode(0), "");
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(exitMarker));
#endif

    EXPECT_TRUE(WaitForFile(root + "game/ran.txt", 20));
    std::vector<std::unique_ptr<TUDRecord>> stored;
    ReadInstalledStore(
            key, [](int) { return nullptr; }, [&stored](TUDRecord* r) { stored.emplace_back(r); });
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->id, 42);
    EXPECT_EQ(stored[0]->name, "Game 1.1");
    SetRegistryStoreRoot("");
    RemoveTree(root);
}

// A damaged entry half-way through the archive or a disk that fills up: the destination is
// byte for byte as it was, without new folders or temporary files, and the payload stays.
TEST_F(InstallTest, FailedUnzipOrMoveLeavesTheDestinationAsItWas) {
    std::string damaged = ReadFileBytes(Fixture("stored.zip"));
    size_t at = damaged.find("CORRUPT-ME-PLEASE");
    ASSERT_NE(at, std::string::npos);
    damaged[at] = 'K';
    ZipWriter tooBig;
    tooBig.Add("first.txt", "new first");
    tooBig.Add("deep/new/big.bin", PatternBytes(300 * 1024, 3));
    tooBig.Add("third.txt", "new third");
    const std::string smallDisk = Env("MOX_SMALL_DISK");
    const bool haveSmallDisk = !smallDisk.empty() && fs::exists(smallDisk + ".small-disk");
    struct Case {
        const char* what;
        int installType;
        std::string payload;
        bool onSmallDisk;
    } cases[] = {
            {"entry damaged half-way", INSTALL_UNZIP, damaged, false},
            {"disk full while unzipping", INSTALL_UNZIP, tooBig.Bytes(), true},
            {"disk full while moving", INSTALL_MOVE, PatternBytes(300 * 1024, 4), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onSmallDisk && !haveSmallDisk) {
            std::printf("no small file system to fill here: %s not tried\n", c.what);
            continue;
        }
        std::string folder = (c.onSmallDisk ? smallDisk : dir.Path()) + "game-" + std::to_string(n++) + "/";
        fs::create_directories(folder + "old");
        WriteFileBytes(folder + "first.txt", "old first");
        WriteFileBytes(folder + "third.txt", "old third");
        WriteFileBytes(folder + "old/kept.txt", "kept");
        const std::map<std::string, std::string> before = FolderSnapshot(folder);
        boxes.boxes.clear();
        record.status = STATUS_DOWNLOADED;
        record.destination = folder;
        SetPayload(c.installType == INSTALL_MOVE ? "first.txt" : "content.zip", c.payload, c.installType);
        testing::internal::CaptureStdout();
        Install(record, InstallContext{});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(record.status, STATUS_DOWNLOADED);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(FolderSnapshot(folder), before);
        EXPECT_EQ(ReadFileBytes(record.payloadPath), c.payload);
        if (c.onSmallDisk) fs::remove_all(folder);
    }
}

// A file never takes a folder's place nor a folder a file's, whether the other is in the game
// already or in the same archive: the install is refused with the action's own text and the
// destination stays as it was, with nothing staged left in it.
TEST_F(InstallTest, AFolderIsNeverReplacedByAFileNorAFileByAFolder) {
    auto zip = [](std::vector<std::pair<const char*, const char*>> entries) {
        ZipWriter writer;
        for (const auto& e : entries) writer.Add(e.first, e.second);
        return writer.Bytes();
    };
    struct Case {
        const char* what;
        int installType;
        std::string payload;   // a move's payload is named "saves"
    } cases[] = {
            {"unzip: a file over a folder", INSTALL_UNZIP, zip({{"first.txt", "new"}, {"saves", "a file"}})},
            {"unzip: a folder over a file", INSTALL_UNZIP, zip({{"first.txt", "new"}, {"notes.txt/", ""}})},
            {"unzip: a file below a file", INSTALL_UNZIP, zip({{"first.txt", "new"}, {"notes.txt/x", "x"}})},
            {"unzip: a, then a/b", INSTALL_UNZIP, zip({{"first.txt", "new"}, {"a", "file"}, {"a/b", "below"}})},
            {"unzip: a/b, then a", INSTALL_UNZIP, zip({{"a/b", "below"}, {"first.txt", "new"}, {"a", "file"}})},
            {"unzip: a/, then a", INSTALL_UNZIP, zip({{"a/", ""}, {"first.txt", "new"}, {"a", "file"}})},
            {"unzip: a, then a/", INSTALL_UNZIP, zip({{"a", "file"}, {"first.txt", "new"}, {"a/", ""}})},
            {"move: a file over a folder", INSTALL_MOVE, "a file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = dir.File("game-" + std::to_string(n++) + "/");
        fs::create_directories(folder + "saves/slot");
        WriteFileBytes(folder + "saves/slot/one.sav", "progress");
        WriteFileBytes(folder + "first.txt", "old");
        WriteFileBytes(folder + "notes.txt", "notes");
        const std::map<std::string, std::string> before = FolderSnapshot(folder);
        boxes.boxes.clear();
        record.status = STATUS_DOWNLOADED;
        record.destination = folder;
        SetPayload(c.installType == INSTALL_MOVE ? "saves" : "content.zip", c.payload, c.installType);
        testing::internal::CaptureStdout();
        Install(record, InstallContext{});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(record.status, STATUS_DOWNLOADED);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        if (!boxes.boxes.empty()) {
            EXPECT_EQ(boxes.boxes[0].text, c.installType == INSTALL_MOVE ? "Couldn't move file for Patch"
                                                                         : "Patch could not be unzipped properly.");
        }
        EXPECT_EQ(FolderSnapshot(folder), before);
        EXPECT_EQ(ReadFileBytes(record.payloadPath), c.payload);
    }
}

// Paths past the 260 characters of the plain Windows form install, also where the staging names
// beside them would pass it, and a file name that fits a file system still fits with the staging
// tag beside it; a name past any file system's 255 characters fails cleanly, leaving nothing.
TEST_F(InstallTest, LongPathsInstallAndNamesPastTheLimitFailCleanly) {
    const std::string root = dir.File("long/");
    // A folder below root whose path has exactly length characters, ending with a separator.
    auto folderOfLength = [&](size_t length) {
        std::string folder = root;
        while (folder.size() < length) folder += std::string(std::min<size_t>(100, length - folder.size()), 'd') + "/";
        if (folder.size() > length) folder.replace(folder.size() - 3, 3, "e/");   // the last part, one shorter
        return folder;
    };
    ZipWriter inSub;
    inSub.Add("sub/f.txt", "unzipped");
    struct Case {
        const char* what;
        int installType;
        size_t targetLength;   // 0: the file name decides
        size_t nameLength;   // of the moved file
        bool installs;
    } cases[] = {
            {"move, target of 259 characters", INSTALL_MOVE, 259, 5, true},
            {"unzip, target of 259 characters", INSTALL_UNZIP, 259, 0, true},
            {"move, target of 400 characters", INSTALL_MOVE, 400, 5, true},
            {"unzip, target of 400 characters", INSTALL_UNZIP, 400, 0, true},
            {"move, file name of 250 characters", INSTALL_MOVE, 0, 250, true},
            {"move, file name of 256 characters", INSTALL_MOVE, 0, 256, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveLongTree(root);
        fs::create_directories(root);
        std::string fileName = c.installType == INSTALL_MOVE ? std::string(c.nameLength - 4, 'n') + ".dat" : "";
        std::string folder = root;
        if (c.targetLength) {
            size_t inFolder = c.installType == INSTALL_MOVE ? fileName.size() : std::string("sub/f.txt").size();
            folder = folderOfLength(c.targetLength - inFolder);
        }
        std::string target = folder + (c.installType == INSTALL_MOVE ? fileName : "sub/f.txt");
        if (c.targetLength) {
            ASSERT_EQ(target.size(), c.targetLength);
        }
        const std::map<std::string, std::string> before = LongSnapshot(root);
        boxes.boxes.clear();
        record.status = STATUS_DOWNLOADED;
        record.destination = folder;
        std::string payload = c.installType == INSTALL_MOVE ? "moved" : inSub.Bytes();
        SetPayload("payload.bin", payload, c.installType);
        record.fileName = fileName;   // a package may name a file that no download folder could hold
        testing::internal::CaptureStdout();
        Install(record, InstallContext{});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(record.status, c.installs ? STATUS_INSTALLED : STATUS_DOWNLOADED);
        EXPECT_EQ(boxes.boxes.size(), c.installs ? 0u : 1u);
        std::map<std::string, std::string> after = LongSnapshot(root);
        if (c.installs) {
            std::string placed = target.substr(root.size());
            EXPECT_EQ(after[placed], c.installType == INSTALL_MOVE ? "moved" : "unzipped");
            size_t files = 0;
            for (const auto& f : after) files += f.second != "<folder>";
            EXPECT_EQ(files, 1u);   // nothing staged or kept aside is left
        } else {
            EXPECT_EQ(after, before);
            EXPECT_EQ(ReadFileBytes(record.payloadPath), payload);
        }
    }
    RemoveLongTree(root);
}
