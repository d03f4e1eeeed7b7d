// End to end: the updater command fetches a catalog and packages from nginx and installs them.
#include "MoxDepot/RegistryKey.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Fixtures() { return Env("MOX_E2E_FIXTURES") + "/"; }

// cmd.exe under Wine wants backslashes in program and redirection paths; sh takes either.
std::string Native(std::string path) {
    if (path.size() > 1 && path[1] == ':')
        for (char& c : path)
            if (c == '/') c = '\\';
    return path;
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Windows programs write their lines with CR LF.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// std::system gives the exit code itself on Windows and a wait status on POSIX.
int ExitCode(int status) { return (status > 255 && (status & 0xff) == 0) ? status >> 8 : status; }

class E2eTest : public TempDirTest {
protected:
    E2eTest() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        key = std::string("Software/MoxUpdaterE2E/") + info->name() + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        SetRegistryStoreRoot(dir.Path() + "store");
        fs::create_directories(dir.Path() + "game");
        catalogDir = std::string("e2e/catalogs/") + info->name() + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "/";
    }
    ~E2eTest() override { SetRegistryStoreRoot(""); }

    void SetUp() override {
        if (!HttpAvailable()) GTEST_SKIP() << "no test server";
        ASSERT_FALSE(Env("MOX_UPDATER").empty());
        ASSERT_TRUE(fs::exists(Fixtures() + "move.upd")) << "fixtures missing in " << Fixtures();
        fs::create_directories(HttpRoot() + catalogDir);
    }

    std::string Game() const { return dir.Path() + "game/"; }
    std::string Download() const { return dir.Path() + "download/"; }

    // Writes the catalog below the server's root and returns its address.
    std::string Catalog(const std::string& text) {
        WriteFileBytes(HttpRoot() + catalogDir + "updates.txt", text);
        return HttpUrl(catalogDir + "updates.txt");
    }

    static std::string Entry(int id, const std::string& name, const std::string& package,
                             const std::string& extra = "") {
        return "{\nID: " + std::to_string(id) + "\nname: \"" + name + "\"\nurl: " + HttpUrl("e2e/" + package) +
               "\n" + extra + "}\n";
    }

    Outcome Updater(const std::string& catalogUrl, const std::string& args, const std::string& input = "") {
        std::string in = dir.File("stdin.txt");
        WriteFileBytes(in, input);
        std::string command = Native(Env("MOX_UPDATER")) + " --program Game --catalog " + catalogUrl +
                              " --download " + Download() + " --registry-key " + key + " --install " + Game() +
                              " --store-root " + dir.Path() + "store " + args + " < " + Native(in) + " > " +
                              Native(dir.File("stdout.txt")) + " 2> " + Native(dir.File("stderr.txt"));
        Outcome run;
        run.code = ExitCode(std::system(command.c_str()));
        run.out = WithoutCarriageReturns(ReadFileBytes(dir.File("stdout.txt")));
        run.err = WithoutCarriageReturns(ReadFileBytes(dir.File("stderr.txt")));
        return run;
    }

    // The raw stored value, terminating zero included; "<none>" when it does not exist.
    std::string StoredBytes() const {
        RegistryKey normalised(key, RegistryRoot::LocalMachine);
        std::string data;
        uint32_t type = 0;
        if (!RegistryQueryValue(RegistryRoot::LocalMachine, normalised.Path(), "InstalledUpdates", data, type))
            return "<none>";
        EXPECT_EQ(type, static_cast<uint32_t>(REG_TYPE_SZ));
        return data;
    }

    static void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
        size_t at = 0;
        for (const std::string& line : lines) {
            size_t found = text.find(line + "\n", at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << text;
            at = found + line.size();
        }
    }

    static bool WaitFor(const std::string& path, int seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string key;
    std::string catalogDir;
};

TEST_F(E2eTest, InstallsRequiredUpdatesFirstAndRecordsEach) {
    std::string url = Catalog(Entry(3, "Run ok", "runok.upd", "deps: 2\n") + Entry(1, "Move pack", "move.upd", "size: \"1 KB\"\n") +
                              Entry(2, "Zip pack", "zip.upd", "deps: 1\n") + "{\nID: 9\nname: Broken\n}\n");
    Outcome list = Updater(url, "list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out,
              "3\tRun ok\t\tNot Installed\n1\tMove pack\t(1 KB)\tNot Installed\n2\tZip pack\t\tNot Installed\n"
              "9\tBroken\t\t-Invalid-\n");

    Outcome install = Updater(url, "install 3");
    EXPECT_EQ(install.code, 0) << install.out << install.err;
    ExpectInOrder(install.out, {"Connecting to server..", "There are 3 new updates available!",
                                "Connecting to server..", "Finished downloading Move pack",
                                "Installing update: Move pack", "Successfully installed update: Move pack",
                                "Finished downloading Zip pack", "Installing update: Zip pack",
                                "Successfully installed update: Zip pack", "Finished downloading Run ok",
                                "Installing update: Run ok", "Successfully installed update: Run ok",
                                "You have installed all available updates for now!"});
    EXPECT_EQ(StoredBytes(), std::string(" (1 \"Move pack\") (2 \"Zip pack\") (3 \"Run ok\")") + '\0');

    // move: into its folder below the installation folder
    EXPECT_EQ(ReadFileBytes(Game() + "data/readme.txt"), ReadFileBytes(Fixtures() + "files/readme.txt"));
    // zip: every file with its folders, contents and dates
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Fixtures() + "files/maps")) {
        if (!entry.is_regular_file()) continue;
        std::string relative = fs::relative(entry.path(), Fixtures() + "files/maps").generic_string();
        SCOPED_TRACE(relative);
        std::string installed = Game() + "maps/" + relative;
        ASSERT_TRUE(fs::exists(installed));
        EXPECT_EQ(ReadFileBytes(installed), ReadFileBytes(entry.path().string()));
        auto difference = fs::last_write_time(installed) - fs::last_write_time(entry.path());
        EXPECT_LE(std::chrono::abs(difference), std::chrono::seconds(2));
        ++files;
    }
    EXPECT_GE(files, 3);
    // run: in the destination as working folder
    EXPECT_TRUE(fs::exists(Game() + "ok.ran"));

    Outcome after = Updater(url, "list");
    EXPECT_EQ(after.code, 0);
    EXPECT_EQ(after.out, "1\tMove pack\t\tInstalled!\n2\tZip pack\t\tInstalled!\n3\tRun ok\t\tInstalled!\n"
                         "9\tBroken\t\t-Invalid-\n");
    Outcome again = Updater(url, "install 1");
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(StoredBytes(), std::string(" (1 \"Move pack\") (2 \"Zip pack\") (3 \"Run ok\")") + '\0');
}

TEST_F(E2eTest, BatchStopsAtTheFirstFailedInstall) {
    std::string url = Catalog(Entry(4, "Run fail", "runfail.upd") + Entry(1, "Move pack", "move.upd"));
    Outcome run = Updater(url, "install 4 1");
    EXPECT_EQ(run.code, 1);
    ExpectInOrder(run.out, {"Installing update: Run fail", "There was a problem installing update: Run fail"});
    EXPECT_EQ(run.out.find("Move pack"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(Game() + "fail.ran"));
    EXPECT_FALSE(fs::exists(Download() + "move.upd"));
    EXPECT_FALSE(fs::exists(Game() + "data/readme.txt"));
    EXPECT_EQ(StoredBytes(), std::string(1, '\0'));
}

TEST_F(E2eTest, ArchiveEntriesCannotEscapeTheDestination) {
    std::string url = Catalog(Entry(5, "Evil zip", "evil.upd"));
    Outcome run = Updater(url, "install 5");
    SCOPED_TRACE(run.out + run.err);
    std::string inside = fs::path(Game() + "evil").lexically_normal().generic_string();
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        std::string path = entry.path().lexically_normal().generic_string();
        if (!entry.is_regular_file() || entry.path().filename().string().rfind("escape", 0) != 0) continue;
        EXPECT_EQ(path.compare(0, inside.size(), inside), 0) << path << " lies outside " << inside;
    }
    // "/escape5.txt" names the root of the drive the test runs on
    std::string root = dir.Path().size() > 1 && dir.Path()[1] == ':' ? dir.Path().substr(0, 3) : "/";
    EXPECT_FALSE(fs::exists(root + "escape5.txt"));
    // The archive is refused whole: its harmless entry is not installed either.
    EXPECT_FALSE(fs::exists(Game() + "evil/ok.txt"));
}

TEST_F(E2eTest, SelfInstallAnsweredYesRecordsAndStartsThePayload) {
    std::string url = Catalog(Entry(6, "Self pack", "self.upd"));
    Outcome run = Updater(url, "--yes install 6");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("Self pack cannot be installed while the Updater is running."), std::string::npos) << run.err;
    EXPECT_EQ(StoredBytes(), std::string(" (6 \"Self pack\")") + '\0');
    EXPECT_TRUE(WaitFor(Game() + "self.ran", 30));
}

TEST_F(E2eTest, SelfInstallDeclinedChangesNothing) {
    std::string url = Catalog(Entry(6, "Self pack", "self.upd"));
    for (const char* answer : {"--no ", ""}) {   // without a flag and without a terminal: no
        SCOPED_TRACE(answer);
        Outcome run = Updater(url, std::string(answer) + "install 6", "y\n");
        EXPECT_EQ(run.code, 1);
        ExpectInOrder(run.out, {"Installing update: Self pack", "There was a problem installing update: Self pack"});
        EXPECT_EQ(StoredBytes(), std::string(1, '\0'));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(Game() + "self.ran"));
}

TEST_F(E2eTest, MissingCatalogOrUpdateFails) {
    Outcome missing = Updater(HttpUrl("e2e/no-such-catalog.txt"), "list");
    EXPECT_EQ(missing.code, 1);
    Outcome closed = Updater("http://127.0.0.1:1/updates.txt", "list");
    EXPECT_EQ(closed.code, 1);
    std::string url = Catalog(Entry(1, "Move pack", "move.upd") + "{\nID: 2\nname: Gone\nurl: " +
                              HttpUrl("e2e/gone.upd") + "\n}\n");
    Outcome unknown = Updater(url, "install 77");
    EXPECT_EQ(unknown.code, 1);
    Outcome gone = Updater(url, "install 2");
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(StoredBytes(), std::string(1, '\0'));
}

TEST_F(E2eTest, UsageErrors) {
    std::string url = Catalog("");
    for (const char* args : {"", "install", "install 1x", "list 3", "--bogus list", "frob", "--yes --no list",
                             "list --program"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Updater(url, args).code, 2);
    }
}

}  // namespace
