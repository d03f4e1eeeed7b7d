// Updater processes killed at random moments during installs, and two updaters at once on one
// game: the game is always as before or fully updated, and every update recorded once.
#include "MoxDepot/RegistryKey.h"
#include "installer/Journal.h"
#include "installer/Package.h"
#include "platform/RegistryStore.h"
#include "platform/UpdaterLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NameHolder.h"
#include "tests/support/TestSupport.h"
#include "tests/zip/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void WriteFiles(const std::string& root, const Files& files) {
    for (const auto& f : files) {
        if (f.second == "<folder>") {
            fs::create_directories(root + f.first);
        } else {
            fs::create_directories(fs::path(root + f.first).parent_path());
            WriteFileBytes(root + f.first, f.second);
        }
    }
}

// One update: its package and the files it leaves in the game (a run leaves its marker).
struct Update {
    int id;
    int type;
    Files files;
    std::string destination;   // below the game folder
    std::string name = "";   // "Update <id>" when empty
};

class UpdatersTest : public TempDirTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(MOX_TEST_SETTING(MOX_UPDATER).empty());
        fs::create_directories(dir.File("packages"));
        fs::create_directories(dir.File("payloads"));
        WriteFileBytes(dir.File("catalog.txt"), "");
        std::string path = dir.File("catalog.txt");
        catalogUrl = path[0] == '/' ? "file://" + path : "file://" + path;
        SetRegistryStoreRoot(dir.File("store"));
    }
    void TearDown() override { SetRegistryStoreRoot(""); }

    void AddUpdate(const Update& u) {
        updates.push_back(u);
        TUDRecord record(STATUS_AVAILABLE);
        record.id = u.id;
        record.name = u.name.empty() ? "Update " + std::to_string(u.id) : u.name;
        record.installType = u.type;
        record.destination = "<INSTALLDIR>" + u.destination;
        std::string payloadName = "payload" + std::to_string(u.id);
        if (u.type == INSTALL_MOVE) {
            payloadName = fs::path(u.files.begin()->first).filename().string();
            WriteFileBytes(dir.File("payloads/") + payloadName, u.files.begin()->second);
        } else if (u.type == INSTALL_UNZIP) {
            ZipWriter zip;
            for (const auto& f : u.files) zip.Add(f.first.substr(u.destination.size()), f.second);
            payloadName += ".zip";
            WriteFileBytes(dir.File("payloads/") + payloadName, zip.Bytes());
        } else {
            payloadName += fs::path(MOX_TEST_SETTING(MOX_RUN_PAYLOAD)).extension().string();
            WriteFileBytes(dir.File("payloads/") + payloadName, ReadFileBytes(MOX_TEST_SETTING(MOX_RUN_PAYLOAD)));
        }
        record.payloadPath = dir.File("payloads/") + payloadName;
        ASSERT_TRUE(ComputeFileCrc(MoxStr(record.payloadPath), record.crc));
        WritePackage(record, dir.File("packages/u") + std::to_string(u.id) + ".upd");
    }

    // A fresh game (its old files), download folder (the packages) and store key per round.
    void FreshRound(const std::string& name) {
        game = dir.File(name + "/game/");
        download = dir.File(name + "/download/");
        fs::create_directories(game);
        fs::create_directories(download);
        WriteFiles(game, old);
        for (const auto& e : fs::directory_iterator(dir.File("packages")))
            fs::copy_file(e.path(), download + e.path().filename().string());
        key = "Software/MoxUpdaterTests/Updaters/" + name + "-" +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    }

    // The updater's temporary names in the download folder, the game and beside the store.
    std::vector<std::string> LeftoverNames(bool withStore) const {
        std::vector<std::string> found;
        std::vector<std::string> folders{download, game};
        if (withStore) folders.push_back(JournalFolder(game));
        for (const std::string& folder : folders) {
            std::error_code missing;
            for (auto it = fs::recursive_directory_iterator(folder, missing); !missing && it != fs::end(it);
                 it.increment(missing)) {
                const std::string name = it->path().filename().string();
                const bool ours =
                        name.find(".part-") != std::string::npos || name.find(".new-") != std::string::npos ||
                        name.find(".old-") != std::string::npos ||
                        (withStore && name.find(UpdaterLockName(key) + ".payloads") == 0 && !fs::is_empty(it->path()));
                if (ours) found.push_back(it->path().string());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    std::vector<std::string> Leftovers() const { return LeftoverNames(true); }
    void AgeLeftovers() const {
        const auto then = fs::file_time_type::clock::now() - std::chrono::minutes(20);
        for (const std::string& path : LeftoverNames(true)) {
            std::error_code ignored;
            fs::last_write_time(path, then, ignored);
            if (fs::is_directory(path, ignored))
                for (const auto& e : fs::recursive_directory_iterator(path, ignored))
                    fs::last_write_time(e.path(), then, ignored);
        }
    }

    bool Start(ChildProcess& child, const std::string& command, const std::string& output) {
        std::vector<std::string> argv = {MOX_TEST_SETTING(MOX_UPDATER),
                                         "--program",
                                         "Game",
                                         "--catalog",
                                         catalogUrl,
                                         "--download",
                                         download,
                                         "--registry-key",
                                         key,
                                         "--install",
                                         game,
                                         "--store-root",
                                         dir.File("store")};
        size_t start = 0;
        while (start < command.size()) {
            size_t end = command.find(' ', start);
            if (end == std::string::npos) end = command.size();
            argv.push_back(command.substr(start, end - start));
            start = end + 1;
        }
        return child.Start(argv, output);
    }

    // The same run with its standard streams on a terminal (a pseudo-terminal of script(1),
    // where there is one): the progress bar and the status lines as a player sees them.
    int RunOnTerminal(const std::string& command) {
        std::string line = "script -qec '" + MOX_TEST_SETTING(MOX_UPDATER) + " --program Game --catalog " + catalogUrl +
                           " --download " + download + " --registry-key " + key + " --install " + game +
                           " --store-root " + dir.File("store") + " " + command + "' /dev/null < /dev/null > " +
                           dir.File("run.txt") + " 2>&1";
        int status = std::system(line.c_str());
        return status > 255 ? status >> 8 : status;
    }

    int Run(const std::string& command) {
        ChildProcess child;
        if (!Start(child, command, dir.File("run.txt"))) return -2;
        int code = child.Wait(120000);
        if (code != 0) std::printf("%s:\n%s\n", command.c_str(), ReadFileBytes(dir.File("run.txt")).c_str());
        return code;
    }

    // The lines of a file, without their ends.
    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        std::istringstream in(ReadFileBytes(path));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // The ids in the store, in order, with repeats.
    std::vector<int> Recorded() const {
        std::string text;
        RegistryKey(key, RegistryRoot::LocalMachine).GetString("InstalledUpdates", text, false, "");
        std::vector<int> ids;
        for (size_t at = text.find('('); at != std::string::npos; at = text.find('(', at + 1))
            ids.push_back(std::atoi(text.c_str() + at + 1));
        return ids;
    }

    // The game holds the old files overlaid by the files of exactly the recorded updates.
    void ExpectGameFor(const std::set<int>& recorded) {
        Files expected = old;
        std::string marker;
        for (const Update& u : updates) {
            if (u.type == INSTALL_RUN) {
                marker = u.destination + "ok.ran";
                continue;
            }
            if (!recorded.count(u.id)) continue;
            for (const auto& f : u.files) {
                expected[f.first] = f.second;
                for (fs::path p = fs::path(f.first).parent_path(); !p.empty(); p = p.parent_path())
                    expected[p.generic_string()] = "<folder>";
            }
        }
        Files actual = FolderSnapshot(game);
        bool ran = actual.erase(marker) > 0;
        for (const Update& u : updates)
            if (u.type == INSTALL_RUN && recorded.count(u.id)) {
                EXPECT_TRUE(ran) << "update " << u.id << " recorded";
            }
        EXPECT_EQ(actual.size(), expected.size());
        for (const auto& f : expected) {
            auto it = actual.find(f.first);
            if (it == actual.end()) {
                ADD_FAILURE() << f.first << " missing";
            } else if (it->second != f.second) {
                ADD_FAILURE() << f.first << " differs (" << it->second.size() << " bytes, " << f.second.size()
                              << " expected)";
            }
        }
        for (const auto& f : actual)
            if (!expected.count(f.first)) ADD_FAILURE() << f.first << " should not be there";
    }

    std::vector<Update> updates;
    Files old;
    std::string catalogUrl, game, download, key;
};

}   // namespace

TEST_F(UpdatersTest, KilledAtRandomMomentsTheNextRunCompletesOrUndoes) {
    // The old game: a 1 MB data file, maps of which the update replaces half, a run folder.
    old["game.dat"] = PatternBytes(1 << 20, 1);
    old["maps"] = old["run"] = "<folder>";
    for (int i = 0; i < 24; i += 2) old["maps/m" + std::to_string(i) + ".map"] = PatternBytes(64 << 10, 100 + i);
    Update move{1, INSTALL_MOVE, {{"game.dat", PatternBytes(6 << 20, 2)}}, ""};
    Update maps{2, INSTALL_UNZIP, {}, ""};
    for (int i = 0; i < 24; ++i) maps.files["maps/m" + std::to_string(i) + ".map"] = PatternBytes(128 << 10, 200 + i);
    maps.files["maps/extra/deep/bonus.map"] = PatternBytes(300 << 10, 7);
    Update levels{3, INSTALL_MOVE, {{"levels/pack.dat", PatternBytes(2 << 20, 3)}}, "levels/"};
    Update run{4, INSTALL_RUN, {}, "run/"};
    Update sounds{5, INSTALL_UNZIP, {}, "sounds/"};
    for (int i = 0; i < 10; ++i)
        sounds.files["sounds/s" + std::to_string(i) + ".wav"] = PatternBytes(256 << 10, 300 + i);
    // Under Wine a payload whose updater was killed while starting it can hang for ever (and
    // hold the test's output open), so the run-type update is left out there.
    const bool withRun = MOX_TEST_SETTING(MOX_KILL_WITHOUT_RUN).empty();
    for (const Update& u : {move, maps, levels, run, sounds})
        if (withRun || u.type != INSTALL_RUN) AddUpdate(u);
    const std::string all = withRun ? "install 1 2 3 4 5" : "install 1 2 3 5";
    const std::set<int> every = withRun ? std::set<int>{1, 2, 3, 4, 5} : std::set<int>{1, 2, 3, 5};

    // An uncut run gives the time the kills are spread over.
    FreshRound("whole");
    auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(Run(all), 0);
    int span = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
    EXPECT_EQ(Recorded(), std::vector<int>(every.begin(), every.end()));
    ExpectGameFor(every);

    unsigned seed = Env("MOX_KILL_SEED").empty()
                            ? static_cast<unsigned>(std::random_device{}())
                            : static_cast<unsigned>(std::strtoul(Env("MOX_KILL_SEED").c_str(), nullptr, 10));
    int rounds = MOX_TEST_SETTING(MOX_KILL_ROUNDS).empty() ? 40 : std::atoi(MOX_TEST_SETTING(MOX_KILL_ROUNDS).c_str());
    std::printf("kill loop: seed %u (MOX_KILL_SEED replays it), %d kills within %d ms\n", seed, rounds, span);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, span);
    int killedMidUpdate = 0, endedFirst = 0;
    std::map<size_t, int> recordedCounts;
    for (int round = 0; round < rounds; ++round) {
        int after = delay(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(after) + " ms, seed " +
                     std::to_string(seed));
        FreshRound("round" + std::to_string(round));
        ChildProcess child;
        ASSERT_TRUE(Start(child, all, dir.File("killed.txt")));
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        child.Kill();
        if (child.Wait(60000) >= 0) ++endedFirst;
        if (fs::exists(JournalPath(key, game))) ++killedMidUpdate;

        // Time passes: what the killed run left is as old as a run that ended long ago.
        AgeLeftovers();
        // The next run tidies up before anything else: a list changes nothing else. Every other
        // round it has a download folder of its own: the journal is the key's, not the folder's.
        const std::string cut = download;
        if (round % 2) {
            download = dir.File("round" + std::to_string(round) + "/other-download/");
            fs::create_directories(download);
        }
        ASSERT_EQ(Run("list"), 0);
        download = cut;
        std::vector<int> ids = Recorded();
        std::set<int> recorded(ids.begin(), ids.end());
        EXPECT_EQ(recorded.size(), ids.size()) << "an update recorded twice";
        ++recordedCounts[recorded.size()];
        ExpectGameFor(recorded);
        EXPECT_FALSE(fs::exists(JournalPath(key, game))) << "journal left behind";
        for (const auto& e : fs::directory_iterator(download))
            EXPECT_NE(e.path().extension(), ".journal") << "a journal in the download folder";

        // And the user's next install completes the rest.
        std::vector<std::string> rest;
        for (int id : every)
            if (!recorded.count(id)) rest.push_back(std::to_string(id));
        if (!rest.empty()) {
            std::string command = "install";
            for (const std::string& id : rest) command += " " + id;
            EXPECT_EQ(Run(command), 0);
        }
        ids = Recorded();
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), every);
        EXPECT_EQ(ids.size(), every.size());
        ExpectGameFor(every);
        // And nothing of the killed run is left: no partial, payload folder or staged file.
        EXPECT_EQ(Leftovers(), std::vector<std::string>());
        if (HasFailure()) break;
        // A payload that a kill cut off may still be running (Wine): its file stays then.
        std::error_code busy;
        fs::remove_all(dir.File("round" + std::to_string(round)), busy);
    }
    std::printf(
            "kill loop: %d kills, %d while an update was half in place, %d runs ended before their kill;"
            " updates recorded after the kill:",
            rounds, killedMidUpdate, endedFirst);
    for (const auto& c : recordedCounts) std::printf(" %zu of %zu in %d", c.first, every.size(), c.second);
    std::printf("\n");
}

TEST_F(UpdatersTest, TwoUpdatersAtOnceRecordEveryUpdateOnce) {
    for (int id = 11; id <= 18; ++id) {
        if (id <= 16) {
            AddUpdate({id, INSTALL_MOVE, {{"f" + std::to_string(id) + ".dat", PatternBytes(256 << 10, id)}}, ""});
        } else {
            Update u{id, INSTALL_UNZIP, {}, "z" + std::to_string(id) + "/"};
            for (int i = 0; i < 6; ++i)
                u.files[u.destination + "e" + std::to_string(i)] = PatternBytes(32 << 10, id * 10 + i);
            AddUpdate(u);
        }
    }
    old["f11.dat"] = "an old file that update 11 replaces";
    const std::set<int> every = {11, 12, 13, 14, 15, 16, 17, 18};
    for (int round = 0; round < 20; ++round) {
        bool overlapping = round % 2 == 1;
        SCOPED_TRACE(std::string("round ") + std::to_string(round) + (overlapping ? ", overlapping" : ", disjoint"));
        FreshRound("pair" + std::to_string(round));
        ChildProcess first, second;
        ASSERT_TRUE(
                Start(first, overlapping ? "install 11 12 13 14 15 16" : "install 11 12 13 14", dir.File("first.txt")));
        ASSERT_TRUE(Start(second, overlapping ? "install 18 17 16 15 14 13" : "install 15 16 17 18",
                          dir.File("second.txt")));
        EXPECT_EQ(first.Wait(120000), 0) << ReadFileBytes(dir.File("first.txt"));
        EXPECT_EQ(second.Wait(120000), 0) << ReadFileBytes(dir.File("second.txt"));
        std::vector<int> ids = Recorded();
        EXPECT_EQ(ids.size(), every.size());
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), every);
        ExpectGameFor(every);
        // And nothing of the killed run is left: no partial, payload folder or staged file.
        EXPECT_EQ(Leftovers(), std::vector<std::string>());
        if (HasFailure()) break;
        std::error_code busy;
        fs::remove_all(dir.File("pair" + std::to_string(round)), busy);
    }
}

// The command's list over a store that cannot be read (a damaged byte in the store's file,
// or in the registry a value that is no text): told, listed, and the value left as it was.
TEST_F(UpdatersTest, DamagedStoreSurvivesList) {
    AddUpdate({21, INSTALL_MOVE, {{"f21.dat", "new"}}, ""});
    FreshRound("damaged");
    RegistryKey store(key, RegistryRoot::LocalMachine);
    ASSERT_TRUE(store.SetString("InstalledUpdates", " (1 \"Old one\") (2 \"Old two\")"));
    std::string file;   // the store's file; none for the registry
    if (!RegistryStoreRoot().empty())
        for (const auto& e : fs::recursive_directory_iterator(dir.File("store")))
            if (e.path().filename() == "v_installedupdates") file = e.path().string();
    if (!file.empty()) {
        std::string bytes = ReadFileBytes(file);
        bytes[2] ^= 0x01;
        WriteFileBytes(file, bytes);
    } else {
        ASSERT_TRUE(RegistrySetValue(RegistryRoot::LocalMachine, store.Path(), "InstalledUpdates", 3, "(1 \"Old\")"));
    }
    auto raw = [&] {
        if (!file.empty()) return ReadFileBytes(file);
        std::string data;
        uint32_t type = 0;
        RegistryQueryValue(RegistryRoot::LocalMachine, store.Path(), "InstalledUpdates", data, type);
        return std::to_string(type) + ":" + data;
    };
    const std::string before = raw();
    EXPECT_EQ(Run("list"), 0);
    std::string output = ReadFileBytes(dir.File("run.txt"));
    EXPECT_NE(output.find("The list of installed updates could not be read."), std::string::npos) << output;
    EXPECT_NE(output.find("21\tUpdate 21"), std::string::npos) << output;
    EXPECT_EQ(raw(), before);
    EXPECT_NE(Run("install 21"), 0);
    EXPECT_EQ(raw(), before);
    ExpectGameFor({});
}

// A name that holds line ends, tabs and terminal commands (from a package, then from the store)
// makes one row of the list, one line of the log per event, and no escape reaches the output.
TEST_F(UpdatersTest, NamesWithControlCharactersForgeNoRowOrLogLine) {
    Update u{31, INSTALL_MOVE, {{"f31.dat", "new"}}, ""};
    u.name = "Pack\n99\tFake\tInstalled!\r\x1b]0;owned\a\x1b[2J\x7f";
    const std::string plain = "Pack\\n99\\tFake\\tInstalled!\\r\\x1b]0;owned\\x07\\x1b[2J\\x7f";
    AddUpdate(u);
    FreshRound("names");
    const std::string log = dir.File("names/events.log");
    const std::regex stamped("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z .*");
    // The install on a terminal where the tests have one (POSIX with script(1)).
    const bool terminal = !RegistryStoreRoot().empty() && fs::exists("/usr/bin/script");
    for (const char* command : {"list", "install 31", "list"}) {
        SCOPED_TRACE(command);
        const std::string args = "--log " + log + " " + command;
        EXPECT_EQ(terminal && command[0] == 'i' ? RunOnTerminal(args) : Run(args), 0);
        std::string output = ReadFileBytes(dir.File("run.txt"));
        EXPECT_EQ(output.find_first_of("\x1b\a\x7f"), std::string::npos) << output;
        int rows = 0;
        for (const std::string& line : Lines(dir.File("run.txt"))) {
            EXPECT_NE(line.rfind("99", 0), 0u) << "a forged row: " << line;
            rows += line.rfind("31\t" + plain + "\t", 0) == 0;
        }
        if (std::string(command) == "list") {
            EXPECT_EQ(rows, 1) << output;
        }
    }
    EXPECT_EQ(Recorded(), std::vector<int>{31});
    std::string events = ReadFileBytes(log);
    EXPECT_NE(events.find("(" + plain + ")"), std::string::npos) << events;
    EXPECT_EQ(events.find_first_of("\x1b\a\x7f"), std::string::npos);
    for (const std::string& line : Lines(log)) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
}

// Something other than a plain file where the lock file should be (POSIX; Windows locks with
// a named mutex) is told once in the log and replaced without following it, or, when it cannot
// be removed, refused at once: no run waits a minute for an updater that is not there.
TEST_F(UpdatersTest, SomethingInTheLockFilesPlaceIsReplacedOrRefusedAtOnce) {
    if (RegistryStoreRoot().empty()) GTEST_SKIP() << "the lock is a named mutex here";
    AddUpdate({41, INSTALL_MOVE, {{"f41.dat", "new"}}, ""});
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        int code;
        const char* logged;
    } cases[] = {
            {"empty folder", [](const std::string& at) { fs::create_directory(at); }, 0,
             "a folder in its place was removed"},
            {"link to a file it would create",
             [&](const std::string& at) { fs::create_symlink(dir.File("victim"), at); }, 0,
             "a link in its place was removed"},
            {"folder that is not empty", [](const std::string& at) { fs::create_directories(at + "/inside"); }, 1,
             "a folder is in its place and cannot be removed"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshRound("lock" + std::to_string(round++));
        fs::create_directories(dir.File("store"));
        const std::string lock = dir.File("store/.") + UpdaterLockName("/" + key) + ".lock";
        c.plant(lock);
        const std::string log = dir.File("lock-events.log");
        WriteFileBytes(log, "");
        ChildProcess child;
        ASSERT_TRUE(Start(child, "--log " + log + " install 41", dir.File("run.txt")));
        // Far below the minute a lock is waited for.
        int code = child.Wait(20000);
        std::string output = ReadFileBytes(dir.File("run.txt"));
        EXPECT_EQ(code, c.code) << output;
        EXPECT_EQ(Count(ReadFileBytes(log), c.logged), 1) << ReadFileBytes(log);
        EXPECT_FALSE(fs::exists(dir.File("victim")));
        if (c.code == 0) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
            ExpectGameFor({41});
        } else {
            EXPECT_TRUE(fs::exists(lock + "/inside"));
            EXPECT_NE(output.find("Another updater is still at work. Try again once it is done."), std::string::npos)
                    << output;
            ExpectGameFor({});
        }
    }
}

// Windows: an object of another kind under the lock mutex's name; the install gives up at once,
// told once in the log, instead of waiting a minute for an updater that is not there.
TEST_F(UpdatersTest, ALockNameHeldByAnotherKindOfObjectIsRefusedAtOnce) {
    AddUpdate({42, INSTALL_MOVE, {{"f42.dat", "new"}}, ""});
    FreshRound("lockname");
    NameHolder holder;
    if (!holder.Hold(UpdaterLockName("/" + key))) GTEST_SKIP() << "the lock here is a file, not a name";
    const std::string log = dir.File("lockname-events.log");
    ChildProcess child;
    ASSERT_TRUE(Start(child, "--log " + log + " install 42", dir.File("run.txt")));
    int code = child.Wait(20000);   // far below the minute a lock is waited for
    std::string output = ReadFileBytes(dir.File("run.txt"));
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("Another updater is still at work. Try again once it is done."), std::string::npos) << output;
    EXPECT_EQ(Count(ReadFileBytes(log), "cannot be made"), 1) << ReadFileBytes(log);
    ExpectGameFor({});
}
