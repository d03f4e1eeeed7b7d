// End to end: the updater command fetches a catalog and packages from nginx and installs them.
#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "catalog/CatalogSerials.h"
#include "crypto/Minisign.h"
#include "crypto/Sha256.h"
#include "crypto/SignedCatalog.h"
#include "installer/Package.h"
#include "platform/RegistryStore.h"
#include "tests/download/CuttingServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The packages the e2e_fixtures step made, where the server serves them.
std::string Fixtures() { return HttpRoot() + "e2e/"; }

// A server of the program's own gets a copy of the packages that step left in the build.
bool HaveFixtures() {
    if (fs::exists(Fixtures() + "move.upd")) return true;
    const std::string made = MOX_TEST_SETTING(MOX_E2E_FIXTURES);
    if (std::getenv("MOX_E2E_FIXTURES") || !fs::exists(made + "/move.upd")) return false;
    fs::copy(made, Fixtures(), fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(made))   // the zip case compares dates
        fs::last_write_time(Fixtures() + fs::relative(entry.path(), made).generic_string(), entry.last_write_time());
    return true;
}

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
        key = std::string("Software/MoxUpdaterE2E/") + info->name() +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        SetRegistryStoreRoot(dir.Path() + "store");
        fs::create_directories(dir.Path() + "game");
        catalogDir = std::string("e2e/catalogs/") + info->name() +
                     std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "/";
    }
    ~E2eTest() override { SetRegistryStoreRoot(""); }

    void SetUp() override {
        if (!HttpAvailable()) GTEST_SKIP() << "no test server";
        ASSERT_FALSE(MOX_TEST_SETTING(MOX_UPDATER).empty());
        if (!std::getenv("MOX_E2E_FIXTURES") && !HaveFixtures())
            GTEST_SKIP() << "no packages: ctest -R e2e_fixtures makes them in " << MOX_TEST_SETTING(MOX_E2E_FIXTURES);
        ASSERT_TRUE(HaveFixtures()) << "fixtures missing in " << Fixtures();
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
        return "{\nID: " + std::to_string(id) + "\nname: \"" + name + "\"\nurl: " + HttpUrl("e2e/" + package) + "\n" +
               extra + "}\n";
    }

    Outcome Updater(const std::string& catalogUrl, const std::string& args, const std::string& input = "") {
        // Files of their own per run: under Wine a run that has ended may hold its output a moment
        // longer, and a shell that cannot open it runs nothing.
        const std::string n = std::to_string(runs++);
        std::string in = dir.File("stdin-" + n + ".txt");
        const std::string out = dir.File("stdout-" + n + ".txt"), err = dir.File("stderr-" + n + ".txt");
        WriteFileBytes(in, input);
        std::string catalog = catalogUrl.empty() ? std::string() : " --catalog " + catalogUrl;
        std::string command = Native(MOX_TEST_SETTING(MOX_UPDATER)) + " --program Game" + catalog + " --download " +
                              Download() + " --registry-key " + key + " --install " + Game() + " --store-root " +
                              dir.Path() + "store " + args + " < " + Native(in) + " > " + Native(out) + " 2> " +
                              Native(err);
        Outcome run;
        run.code = ExitCode(std::system(command.c_str()));
        run.out = WithoutCarriageReturns(ReadFileBytes(out));
        run.err = WithoutCarriageReturns(ReadFileBytes(err));
        return run;
    }
    int runs = 0;

    // The program and arguments of `updater install ID` with this test's settings.
    std::vector<std::string> InstallArguments(const std::string& catalogUrl, const std::string& id) const {
        return {MOX_TEST_SETTING(MOX_UPDATER),
                "--program",
                "Game",
                "--catalog",
                catalogUrl,
                "--download",
                Download(),
                "--registry-key",
                key,
                "--install",
                Game(),
                "--store-root",
                dir.Path() + "store",
                "install",
                id};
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

    // The names of temporary payload files left in the download folder.
    std::string PartialFiles() const {
        std::string names;
        if (!fs::exists(Download())) return names;
        for (const auto& entry : fs::directory_iterator(Download())) {
            std::string name = entry.path().filename().string();
            if (name.find(".part-") != std::string::npos) names += name + " ";
        }
        return names;
    }

    std::string key;
    std::string catalogDir;
};

TEST_F(E2eTest, InstallsRequiredUpdatesFirstAndRecordsEach) {
    std::string url = Catalog(Entry(3, "Run ok", "runok.upd", "deps: 2\n") +
                              Entry(1, "Move pack", "move.upd", "size: \"1 KB\"\n") +
                              Entry(2, "Zip pack", "zip.upd", "deps: 1\n") + "{\nID: 9\nname: Broken\n}\n");
    Outcome list = Updater(url, "list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out,
              "3\tRun ok\t\tNot Installed\n1\tMove pack\t(1 KB)\tNot Installed\n2\tZip pack\t\tNot Installed\n"
              "9\tBroken\t\t-Invalid-\n");

    Outcome install = Updater(url, "--log " + dir.File("install.log") + " install 3");
    EXPECT_EQ(install.code, 0) << install.out << install.err;
    // Each payload was written out while its package arrived, not extracted again afterwards.
    std::string log = ReadFileBytes(dir.File("install.log"));
    for (const char* package : {"move.upd", "zip.upd", "runok.upd"})
        EXPECT_NE(log.find(std::string(package) + " taken from the download"), std::string::npos) << package << "\n"
                                                                                                  << log;
    EXPECT_EQ(PartialFiles(), "");
    ExpectInOrder(
            install.out,
            {"Connecting to server..", "There are 3 new updates available!", "Connecting to server..",
             "Finished downloading Move pack", "Installing update: Move pack",
             "Successfully installed update: Move pack", "Finished downloading Zip pack", "Installing update: Zip pack",
             "Successfully installed update: Zip pack", "Finished downloading Run ok", "Installing update: Run ok",
             "Successfully installed update: Run ok", "You have installed all available updates for now!"});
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
    // the size text of the list, also for what the store holds
    EXPECT_EQ(after.out,
              "1\tMove pack\t(1 KB)\tInstalled!\n2\tZip pack\t\tInstalled!\n3\tRun ok\t\tInstalled!\n"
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
    EXPECT_NE(run.err.find("Self pack cannot be installed while the Updater is running."), std::string::npos)
            << run.err;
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
    std::string url = Catalog(Entry(1, "Move pack", "move.upd") +
                              "{\nID: 2\nname: Gone\nurl: " + HttpUrl("e2e/gone.upd") + "\n}\n");
    Outcome unknown = Updater(url, "install 77");
    EXPECT_EQ(unknown.code, 1);
    Outcome gone = Updater(url, "install 2");
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(StoredBytes(), std::string(1, '\0'));
}

// Without --catalog nothing is fetched: a package already in the download folder installs, and
// the run ends 0 without an error about an address nobody gave.
TEST_F(E2eTest, DownloadedPackageInstallsWithoutCatalog) {
    fs::create_directories(Download());
    fs::copy_file(Fixtures() + "move.upd", Download() + "move.upd");
    Outcome list = Updater("", "list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, "1\tMove pack\t\tNot Installed\n");
    Outcome install = Updater("", "install 1");
    EXPECT_EQ(install.code, 0) << install.out << install.err;
    EXPECT_EQ(install.err.find("Invalid URL"), std::string::npos) << install.err;
    EXPECT_EQ(install.err.find("could not be fetched"), std::string::npos) << install.err;
    EXPECT_EQ(ReadFileBytes(Game() + "data/readme.txt"), ReadFileBytes(Fixtures() + "files/readme.txt"));
    EXPECT_EQ(StoredBytes(), std::string(" (1 \"Move pack\")") + '\0');
    Outcome unknown = Updater("", "install 2");
    EXPECT_EQ(unknown.code, 1);
}

TEST_F(E2eTest, UsageErrors) {
    std::string url = Catalog("");
    for (const char* args :
         {"", "install", "install 1x", "list 3", "--bogus list", "frob", "--yes --no list", "list --program"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Updater(url, args).code, 2);
    }
}

// Signed catalogs: a publisher key in the install folder, catalogs signed with it (or not).
class SignedE2eTest : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(GenerateKeyPair(secret, publicKey));
        WriteFileBytes(Game() + "publisher.pub", PublicKeyFileText(publicKey));
    }

    // The catalog below the server's root with its ".minisig", signed by signer (the publisher's
    // key when null) with the trusted comment given.
    std::string Signed(const std::string& text, const std::string& comment, const SecretKey* signer = nullptr) {
        std::string url = Catalog(text);
        std::string path = HttpRoot() + catalogDir + "updates.txt";
        Signature signature;
        std::string error;
        EXPECT_TRUE(SignFile(signer ? *signer : secret, path, comment, "test signature", signature, error)) << error;
        WriteFileBytes(path + ".minisig", SignatureFileText(signature));
        return url;
    }

    // The catalog below the server's root carrying its signature in its last lines.
    std::string Embedded(const std::string& text, const std::string& comment, const SecretKey* signer = nullptr) {
        Signature signature;
        std::string error;
        EXPECT_TRUE(SignData(signer ? *signer : secret, text, comment, "test signature", signature, error)) << error;
        return Catalog(text + EmbeddedSignatureLines(signature));
    }

    // An entry with the digest of the fixture package it names.
    static std::string DigestEntry(int id, const std::string& name, const std::string& package,
                                   const std::string& digestOf = "") {
        std::string hex;
        uint64_t bytes = 0;
        EXPECT_TRUE(Sha256File(digestOf.empty() ? Fixtures() + package : digestOf, hex, bytes));
        return Entry(id, name, package, "sha256: " + hex + "\nbytes: " + std::to_string(bytes) + "\n");
    }

    // move.upd with one payload byte changed that the sampled checksum does not read (the
    // second one), served beside the catalog; returns its name for Entry.
    std::string Tampered() {
        std::string bytes = ReadFileBytes(Fixtures() + "move.upd");
        size_t payload = bytes.find("Read me first.");
        EXPECT_NE(payload, std::string::npos);
        bytes[payload + 1] = 'E';
        WriteFileBytes(HttpRoot() + catalogDir + "tampered.upd", bytes);
        return catalogDir.substr(4) + "tampered.upd";
    }

    // The highest serial kept for the catalog's address.
    std::string Serial() const { return std::to_string(SeenCatalogSerial(key, HttpUrl(catalogDir + "updates.txt"))); }

    SecretKey secret;
    PublicKey publicKey;
};

TEST_F(SignedE2eTest, SignedCatalogInstallsAndKeepsItsSerial) {
    std::string url = Signed(DigestEntry(1, "Move pack", "move.upd") + Entry(2, "Zip pack", "zip.upd"),
                             "serial:5\texpires:2099-12-31");
    Outcome list = Updater(url, "list");
    EXPECT_EQ(list.code, 0) << list.err;
    // an entry without sha256: is no part of what the publisher signed for
    EXPECT_EQ(list.out, "1\tMove pack\t\tNot Installed\n2\tZip pack\t\t-Invalid-\n");
    EXPECT_EQ(Serial(), "5");

    Outcome install = Updater(url, "install 1");
    EXPECT_EQ(install.code, 0) << install.out << install.err;
    EXPECT_EQ(StoredBytes(), std::string(" (1 \"Move pack\")") + '\0');
    EXPECT_EQ(ReadFileBytes(Game() + "data/readme.txt"), ReadFileBytes(Fixtures() + "files/readme.txt"));
    Outcome unsigned_ = Updater(url, "install 2");
    EXPECT_EQ(unsigned_.code, 1);
    EXPECT_NE(unsigned_.err.find("This update is not signed by the publisher."), std::string::npos) << unsigned_.err;
}

// The signature of "updates.txt?channel=beta" is "updates.txt.minisig?channel=beta"; the
// server, as most static ones, serves the file and ignores the query.
TEST_F(SignedE2eTest, CatalogAddressWithAQueryIsSigned) {
    std::string url = Signed(DigestEntry(1, "Move pack", "move.upd"), "serial:3") + "?channel=beta#top";
    Outcome list = Updater(url, "list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, "1\tMove pack\t\tNot Installed\n");
    EXPECT_TRUE(fs::exists(Download() + "updates%3Fchannel=beta.txt"));
    EXPECT_TRUE(fs::exists(Download() + "updates%3Fchannel=beta.txt.minisig"));
}

// A test channel signed with a higher serial leaves the main catalog usable; the single serial
// of an earlier store applies to each address until it has its own.
TEST_F(SignedE2eTest, SerialsAreKeptPerCatalogAddress) {
    const std::string entries = DigestEntry(1, "Move pack", "move.upd");
    const std::string main = Signed(entries, "serial:6");
    ASSERT_EQ(Updater(main, "list").code, 0);
    ASSERT_EQ(Updater(Signed(entries, "serial:7") + "?channel=test", "list").code, 0);
    Signed(entries, "serial:6");
    Outcome again = Updater(main, "list");
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(Serial(), "6");

    RegistryKey(key, RegistryRoot::LocalMachine).SetDword(CATALOG_SERIAL_VALUE, 9);
    Outcome fresh = Updater(main + "?channel=new", "list");
    EXPECT_EQ(fresh.code, 1);
    EXPECT_NE(fresh.err.find("The update list is older than the one already seen.\n"), std::string::npos) << fresh.err;
    EXPECT_EQ(Updater(main, "list").code, 0);
}

TEST_F(SignedE2eTest, PackageChangedWhereTheSampledChecksumDoesNotLookIsRefused) {
    const std::string tampered = Tampered();
    // Without a key and without a digest the sampled checksum lets the change through, as ever.
    fs::remove(Game() + "publisher.pub");
    Outcome today = Updater(Catalog(Entry(1, "Move pack", tampered)), "install 1");
    EXPECT_EQ(today.code, 0) << today.out << today.err;
    fs::remove_all(Game() + "data");
    RegistryKey(key, RegistryRoot::LocalMachine).SetString("InstalledUpdates", "");

    // A digest in the catalog is checked with a key and without one.
    for (bool withKey : {false, true}) {
        SCOPED_TRACE(withKey ? "with key" : "without key");
        if (withKey) WriteFileBytes(Game() + "publisher.pub", PublicKeyFileText(publicKey));
        std::string text = DigestEntry(1, "Move pack", tampered, Fixtures() + "move.upd");
        std::string url = withKey ? Signed(text, "serial:1") : Catalog(text);
        Outcome run = Updater(url, "install 1");
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("Move pack did not survive the download. Try downloading it again."), std::string::npos)
                << run.err;
        ExpectInOrder(run.out, {"Installing update: Move pack", "There was a problem installing update: Move pack"});
        EXPECT_EQ(StoredBytes().find("(1 "), std::string::npos);
        EXPECT_FALSE(fs::exists(Download() + "tampered.upd"));
        EXPECT_EQ(PartialFiles(), "");   // what was written of the payload on the way is gone too
        EXPECT_FALSE(fs::exists(Game() + "data/readme.txt"));
    }
}

TEST_F(SignedE2eTest, TamperedPackageAlreadyDownloadedIsReplaced) {
    Tampered();
    fs::create_directories(Download());
    fs::copy_file(HttpRoot() + catalogDir + "tampered.upd", Download() + "move.upd");
    std::string url = Signed(DigestEntry(1, "Move pack", "move.upd"), "serial:1");
    Outcome run = Updater(url, "install 1");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    ExpectInOrder(run.out, {"Finished downloading Move pack", "Successfully installed update: Move pack"});
    EXPECT_EQ(ReadFileBytes(Game() + "data/readme.txt"), ReadFileBytes(Fixtures() + "files/readme.txt"));
}

// Whoever may write the download folder, and nothing else, plants what they can there before
// the run: none of it is installed, run or written through, and none of it is touched.
TEST_F(SignedE2eTest, WhatIsPlantedInTheDownloadFolderChangesNothing) {
    const std::string url = Signed(DigestEntry(1, "Move pack", "move.upd"), "serial:1");
    const std::string readme = ReadFileBytes(Fixtures() + "files/readme.txt");
    // What the planter cannot read or write: the targets of the links.
    const std::string secrets = dir.Path() + "private/";
    fs::create_directories(secrets);
    for (const char* name : {"catalog", "package", "signature"}) WriteFileBytes(secrets + name, "root's own");

    // A package of the listed id that nobody signed, and the payload's name with every byte the
    // sampled checksum reads kept.
    const std::string shadowPayload = dir.Path() + "shadow/readme.txt";
    fs::create_directories(dir.Path() + "shadow");
    WriteFileBytes(shadowPayload, "planted\n");
    TUDRecord shadow(STATUS_AVAILABLE);
    shadow.id = 1;
    shadow.name = "Move pack";
    shadow.installType = INSTALL_MOVE;
    shadow.destination = "<INSTALLDIR>\\data";
    shadow.payloadPath = shadowPayload;
    ASSERT_TRUE(ComputeFileCrc(MoxStr(shadowPayload), shadow.crc));
    WritePackage(shadow, dir.Path() + "shadow/shadow.upd");
    const std::string shadowBytes = ReadFileBytes(dir.Path() + "shadow/shadow.upd");
    std::string lookalike = readme;
    for (size_t i = 1; i < lookalike.size(); ++i)
        if (i % 4 != 0) lookalike[i] = 'x';
    fs::permissions(dir.Path() + "shadow", fs::perms::all);   // the planter's copies come from here
    fs::permissions(dir.Path() + "shadow/shadow.upd", fs::perms::all);

    bool links = true;
    bool other = PlantAsOtherUser(Download(), [&] {
        fs::copy_file(dir.Path() + "shadow/shadow.upd", Download() + "shadow.upd");
        WriteFileBytes(Download() + "readme.txt", lookalike);
        std::error_code failed;
        fs::create_symlink(secrets + "catalog", Download() + "updates.txt", failed);
        fs::create_symlink(secrets + "package", Download() + "move.upd", failed);
        fs::create_symlink(secrets + "signature", Download() + "updates.txt.minisig", failed);
        links = !failed;
    });
    SCOPED_TRACE(other ? "planted by another user" : "planted by this user");

    Outcome list = Updater(url, "list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, "1\tMove pack\t\tNot Installed\n");
    Outcome install = Updater(url, "install 1");
    EXPECT_EQ(install.code, 0) << install.out << install.err;
    ExpectInOrder(install.out, {"Finished downloading Move pack", "Successfully installed update: Move pack"});
    EXPECT_EQ(ReadFileBytes(Game() + "data/readme.txt"), readme);
    EXPECT_EQ(StoredBytes(), std::string(" (1 \"Move pack\")") + '\0');
    // Left as they were planted.
    EXPECT_EQ(ReadFileBytes(Download() + "shadow.upd"), shadowBytes);
    EXPECT_EQ(ReadFileBytes(Download() + "readme.txt"), lookalike);
    if (links)
        for (const char* name : {"catalog", "package", "signature"})
            EXPECT_EQ(ReadFileBytes(secrets + name), "root's own");
    EXPECT_EQ(PartialFiles(), "");
}

TEST_F(SignedE2eTest, RefusedCatalogsOfferNothing) {
    const std::string entries = DigestEntry(1, "Move pack", "move.upd");
    ASSERT_EQ(Updater(Signed(entries, "serial:7"), "list").code, 0);
    ASSERT_EQ(Serial(), "7");
    SecretKey other;
    PublicKey otherPublic;
    ASSERT_TRUE(GenerateKeyPair(other, otherPublic));

    struct Case {
        const char* what;
        std::function<std::string()> serve;
        const char* status;
        std::string cause;   // in the log and as the document's reason
    } cases[] = {
            {"changed after signing",
             [&] {
                 std::string url = Signed(entries, "serial:8");
                 WriteFileBytes(HttpRoot() + catalogDir + "updates.txt",
                                entries + DigestEntry(2, "Zip pack", "zip.upd"));
                 return url;
             },
             "The update list failed its signature check.",
             "its signature " + Download() + "updates.txt.minisig: the signature does not match the file"},
            {"older serial replayed", [&] { return Signed(entries, "serial:6"); },
             "The update list is older than the one already seen.", "serial 6 is older than serial 7, already seen"},
            {"expired", [&] { return Signed(entries, "serial:9\texpires:2020-01-01"); }, "The update list has expired.",
             "expired on 2020-01-01"},
            {"another key", [&] { return Signed(entries, "serial:9", &other); },
             "The update list failed its signature check.",
             "its signature " + Download() + "updates.txt.minisig: signed with another key (key id " +
                     KeyIdText(otherPublic.keyId) + ", not " + KeyIdText(publicKey.keyId) + ")"},
            {"no serial", [&] { return Signed(entries, "timestamp:1"); }, "The update list failed its signature check.",
             "its signature " + Download() + "updates.txt.minisig: the trusted comment carries no serial:N"},
            {"no signature",
             [&] {
                 std::string url = Signed(entries, "serial:9");
                 fs::remove(HttpRoot() + catalogDir + "updates.txt.minisig");
                 return url;
             },
             "The update list failed its signature check.",
             "its signature " + HttpUrl(catalogDir + "updates.txt.minisig") + " could not be fetched"},
    };
    // Nor is a package of the download folder: without a list signed in this run it proves nothing.
    fs::create_directories(Download());
    fs::copy_file(Fixtures() + "zip.upd", Download() + "zip.upd");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = dir.File("refusal.log");
        fs::remove(log);
        const std::string served = c.serve();
        Outcome list = Updater(served, "--log " + log + " list");
        EXPECT_EQ(list.code, 1);
        EXPECT_NE(list.err.find(std::string(c.status) + "\n"), std::string::npos) << list.err;
        EXPECT_EQ(list.out, "");
        // One line of the log says what was refused and why.
        const std::string logged = ReadFileBytes(log);
        EXPECT_NE(logged.find("refresh: catalog " + served + " refused: "), std::string::npos) << logged;
        EXPECT_NE(logged.find(c.cause), std::string::npos) << logged;
        Outcome json = Updater(served, "list --json");
        EXPECT_NE(json.out.find("\"reason\": \"" + c.cause), std::string::npos) << json.out;
        EXPECT_TRUE(fs::exists(Download() + "zip.upd"));   // left alone
        EXPECT_EQ(Updater(HttpUrl(catalogDir + "updates.txt"), "install 1").code, 1);
        EXPECT_EQ(Serial(), "7");
    }
    // A catalog the server no longer gives (404) is none either.
    Outcome gone = Updater(HttpUrl(catalogDir + "gone.txt"), "list");
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(Updater(HttpUrl(catalogDir + "gone.txt"), "install 2").code, 1);
    EXPECT_TRUE(fs::exists(Download() + "zip.upd"));
    EXPECT_EQ(StoredBytes().find("(1 "), std::string::npos);
    EXPECT_EQ(StoredBytes().find("(2 "), std::string::npos);
}

// The lines of the server's access log for a path, as "STATUS BYTES AGENT".
std::vector<std::string> ServedLines(const std::string& path) {
    std::string log = ReadFileBytes(HttpRoot() + "../access.log");
    std::vector<std::string> lines;
    const std::string key = "\"GET /" + path + " HTTP/1.1\" ";
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
        size_t start = at + key.size(), end = log.find('\n', start);
        std::string rest = log.substr(start, end - start);
        size_t agentEnd = rest.rfind('"'), agentStart = rest.rfind('"', agentEnd - 1);
        std::string counts = rest.substr(0, rest.find(' ', rest.find(' ') + 1));
        lines.push_back(counts + " " + rest.substr(agentStart + 1, agentEnd - agentStart - 1));
    }
    return lines;
}

// An unchanged list and signature cost two 304s; the copies on hand are then checked as a
// fresh download is (here a serial seen meanwhile makes the copy older), and a copy changed on
// this machine is fetched whole; a changed list is seen. Every request names the updater.
TEST_F(SignedE2eTest, UnchangedCatalogIsAnswered304AndCheckedAgain) {
    const std::string entries = DigestEntry(1, "Move pack", "move.upd");
    const std::string url = Signed(entries, "serial:3\texpires:2099-12-31");
    const std::string path = catalogDir + "updates.txt";
    ASSERT_EQ(Updater(url, "list").code, 0);
    Outcome again = Updater(url, "list");
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "1\tMove pack\t\tNot Installed\n");
    const std::string agent = "MoxUpdater/" MOX_TEST_VERSION " (Game)";
    std::vector<std::string> served = ServedLines(path), signature = ServedLines(path + ".minisig");
    ASSERT_GE(served.size(), 2u);
    ASSERT_GE(signature.size(), 2u);
    EXPECT_EQ(served.back(), "304 0 " + agent);
    EXPECT_EQ(signature.back(), "304 0 " + agent);

    // A copy changed here is not the one its validators came with: fetched whole.
    WriteFileBytes(Download() + "updates.txt", entries + Entry(2, "Zip pack", "zip.upd"));
    Outcome changedHere = Updater(url, "list");
    EXPECT_EQ(changedHere.code, 0) << changedHere.err;
    EXPECT_EQ(changedHere.out, "1\tMove pack\t\tNot Installed\n");
    EXPECT_EQ(ServedLines(path).back().compare(0, 4, "200 "), 0);

    ASSERT_TRUE(KeepCatalogSerial(key, url, 4));
    Outcome older = Updater(url, "list");
    EXPECT_EQ(older.code, 1);
    EXPECT_NE(older.err.find("The update list is older than the one already seen.\n"), std::string::npos) << older.err;
    EXPECT_EQ(ServedLines(path).back(), "304 0 " + agent);

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));   // the server's validators count seconds
    Signed(entries + DigestEntry(2, "Zip pack", "zip.upd"), "serial:5");
    Outcome changed = Updater(url, "list");
    EXPECT_EQ(changed.code, 0) << changed.err;
    EXPECT_EQ(changed.out, "1\tMove pack\t\tNot Installed\n2\tZip pack\t\tNot Installed\n");
    EXPECT_EQ(ServedLines(path).back().compare(0, 4, "200 "), 0);
}

// A list that carries its signature is checked on its own: the separate file beside it (here
// an older list's) is never asked for, and an unchanged list costs one 304.
TEST_F(SignedE2eTest, EmbeddedSignatureNeedsNoSeparateFile) {
    const std::string entries = DigestEntry(1, "Move pack", "move.upd");
    Signed(Entry(9, "Old pack", "zip.upd"), "serial:9");
    const std::string url = Embedded(entries, "serial:5\texpires:2099-12-31");
    const std::string path = catalogDir + "updates.txt";
    for (int run = 0; run < 2; ++run) {
        Outcome list = Updater(url, "list");
        EXPECT_EQ(list.code, 0) << list.err;
        EXPECT_EQ(list.out, "1\tMove pack\t\tNot Installed\n");
    }
    EXPECT_EQ(ServedLines(path).back().compare(0, 4, "304 "), 0);
    EXPECT_EQ(Serial(), "5");
    Outcome install = Updater(url, "install 1");
    EXPECT_EQ(install.code, 0) << install.out << install.err;
    EXPECT_EQ(ReadFileBytes(Game() + "data/readme.txt"), ReadFileBytes(Fixtures() + "files/readme.txt"));
    EXPECT_TRUE(ServedLines(path + ".minisig").empty());
    EXPECT_FALSE(fs::exists(Download() + "updates.txt.minisig"));
}

// Signature lines that fail, or that let bytes past them, refuse the list with their cause; a
// good separate signature on the server is no way around them.
TEST_F(SignedE2eTest, EmbeddedSignatureRefusalsNeverFallBack) {
    const std::string entries = DigestEntry(1, "Move pack", "move.upd");
    const std::string more = DigestEntry(2, "Zip pack", "zip.upd");
    ASSERT_EQ(Updater(Embedded(entries, "serial:7"), "list").code, 0);
    ASSERT_EQ(Serial(), "7");
    SecretKey other;
    PublicKey otherPublic;
    ASSERT_TRUE(GenerateKeyPair(other, otherPublic));
    const std::string listPath = HttpRoot() + catalogDir + "updates.txt";
    const int lines = static_cast<int>(std::count(entries.begin(), entries.end(), '\n'));
    const std::string signatureLine = std::to_string(lines + 1);
    struct Case {
        const char* what;
        std::function<void()> serve;
        const char* status;
        std::string cause;
    } cases[] = {
            {"changed after signing",
             [&] {
                 Embedded(entries, "serial:8");
                 WriteFileBytes(listPath, more + ReadFileBytes(listPath));
             },
             "The update list failed its signature check.",
             "its embedded signature (line " + std::to_string(lines * 2 + 1) +
                     "): the signature does not match the file"},
            {"an entry after the signature",
             [&] {
                 Embedded(entries, "serial:8");
                 WriteFileBytes(listPath, ReadFileBytes(listPath) + more);
             },
             "The update list failed its signature check.",
             "line " + std::to_string(lines + 5) + " follows its embedded signature, which must end the file"},
            {"two signatures",
             [&] {
                 Embedded(entries, "serial:8");
                 const std::string once = ReadFileBytes(listPath);
                 Embedded(once, "serial:8");
             },
             "The update list failed its signature check.",
             "it carries two embedded signatures (lines " + signatureLine + " and " + std::to_string(lines + 5) + ")"},
            {"older serial", [&] { Embedded(entries, "serial:6"); },
             "The update list is older than the one already seen.", "serial 6 is older than serial 7, already seen"},
            {"expired", [&] { Embedded(entries, "serial:9\texpires:2020-01-01"); }, "The update list has expired.",
             "expired on 2020-01-01"},
            {"another key", [&] { Embedded(entries, "serial:9", &other); },
             "The update list failed its signature check.",
             "its embedded signature (line " + signatureLine + "): signed with another key (key id " +
                     KeyIdText(otherPublic.keyId) + ", not " + KeyIdText(publicKey.keyId) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.serve();
        // What the server also offers: a separate signature over the whole file as served.
        Signature whole;
        std::string error;
        ASSERT_TRUE(SignFile(secret, listPath, "serial:10", "whole", whole, error)) << error;
        WriteFileBytes(listPath + ".minisig", SignatureFileText(whole));
        const std::string log = dir.File("refusal.log");
        fs::remove(log);
        Outcome list = Updater(HttpUrl(catalogDir + "updates.txt"), "--log " + log + " list");
        EXPECT_EQ(list.code, 1);
        EXPECT_NE(list.err.find(std::string(c.status) + "\n"), std::string::npos) << list.err;
        EXPECT_EQ(list.out, "");
        EXPECT_NE(ReadFileBytes(log).find("refused: " + c.cause), std::string::npos) << ReadFileBytes(log);
        EXPECT_EQ(Serial(), "7");
    }
    EXPECT_TRUE(ServedLines(catalogDir + "updates.txt.minisig").empty());
}

// A key file that is a folder, empty or damaged refuses the list with the signature's text (a
// folder there ended the program), and the log says what was wrong with it.
TEST_F(SignedE2eTest, BrokenPublisherKeyRefusesTheList) {
    const std::string url = Signed(DigestEntry(1, "Move pack", "move.upd"), "serial:1");
    const std::string keyFile = Game() + "publisher.pub";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* cause;
    } cases[] = {
            {"a folder", [&] { fs::create_directories(keyFile + "/inside"); }, " cannot be read"},
            {"empty", [&] { WriteFileBytes(keyFile, ""); }, " is damaged: not a minisign public key"},
            {"damaged", [&] { WriteFileBytes(keyFile, "untrusted comment: minisign public key\nRWQ=\n"); },
             " is damaged: not a minisign public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(keyFile);
        c.make();
        const std::string log = dir.File("key.log");
        fs::remove(log);
        Outcome list = Updater(url, "--log " + log + " list");
        EXPECT_EQ(list.code, 1);
        EXPECT_NE(list.err.find("The update list failed its signature check.\n"), std::string::npos) << list.err;
        EXPECT_EQ(list.out, "");
        const std::string logged = ReadFileBytes(log);
        EXPECT_NE(logged.find("refresh: catalog " + url + " refused: the publisher's key " + keyFile + c.cause),
                  std::string::npos)
                << logged;
    }
}

// A local user who puts an older signed list and its signature back, with the records that
// name the server's current validators, gets no 304 for it: the validators belong to the copy
// they were written with, and the new list is fetched whole.
TEST_F(SignedE2eTest, OldCopyPutBackWithCurrentValidatorsIsFetchedWhole) {
    const std::string entries = DigestEntry(1, "Move pack", "move.upd");
    const std::string url = Signed(entries, "serial:1");
    ASSERT_EQ(Updater(url, "list").code, 0);
    const std::string oldList = ReadFileBytes(Download() + "updates.txt");
    const std::string oldSignature = ReadFileBytes(Download() + "updates.txt.minisig");
    Signed(entries + DigestEntry(2, "Zip pack", "zip.upd"), "serial:2");
    Outcome fresh = Updater(url, "list");
    ASSERT_EQ(fresh.code, 0) << fresh.err;
    ASSERT_EQ(fresh.out, "1\tMove pack\t\tNot Installed\n2\tZip pack\t\tNot Installed\n");
    ASSERT_TRUE(fs::exists(Download() + "updates.txt.cache"));
    ASSERT_TRUE(fs::exists(Download() + "updates.txt.minisig.cache"));

    // Put back as they were, then also with records that name the old copies' digests beside
    // the server's current validators: what anyone who may write the download folder can write.
    for (bool forged : {false, true}) {
        SCOPED_TRACE(forged ? "forged records" : "current records");
        WriteFileBytes(Download() + "updates.txt", oldList);
        WriteFileBytes(Download() + "updates.txt.minisig", oldSignature);
        for (const char* name : {"updates.txt", "updates.txt.minisig"}) {
            if (!forged) continue;
            std::string record = ReadFileBytes(Download() + name + ".cache"), sha;
            uint64_t bytes = 0;
            ASSERT_TRUE(Sha256File(Download() + name, sha, bytes));
            const size_t at = record.find("sha256=");
            ASSERT_NE(at, std::string::npos) << record;
            record.replace(at + 7, 64, sha);
            WriteFileBytes(Download() + name + ".cache", record);
        }
        Outcome frozen = Updater(url, "list");
        EXPECT_EQ(frozen.code, 0) << frozen.err;
        EXPECT_EQ(frozen.out, "1\tMove pack\t\tNot Installed\n2\tZip pack\t\tNot Installed\n");
        EXPECT_EQ(ServedLines(catalogDir + "updates.txt").back().compare(0, 4, "200 "), 0);
        EXPECT_EQ(ServedLines(catalogDir + "updates.txt.minisig").back().compare(0, 4, "200 "), 0);
        EXPECT_EQ(Serial(), "2");
    }
}

// A catalog address with a password: no file of the download folder and no store value keeps
// it, and the validators' records are the owner's alone.
TEST_F(SignedE2eTest, PasswordOfTheCatalogAddressIsKeptNowhere) {
    const std::string plain = Signed(DigestEntry(1, "Move pack", "move.upd"), "serial:4");
    const std::string url = "http://mox:secret-word@" + plain.substr(7);
    for (int run = 0; run < 2; ++run) {   // the second run is answered 304 and writes again
        Outcome list = Updater(url, "list");
        ASSERT_EQ(list.code, 0) << list.err;
        EXPECT_EQ(list.out, "1\tMove pack\t\tNot Installed\n");
    }
    EXPECT_EQ(ServedLines(catalogDir + "updates.txt").back().compare(0, 4, "304 "), 0);
    EXPECT_EQ(Serial(), "4");
    std::vector<std::string> read;
    for (const std::string& folder : {Download(), dir.Path() + "store/"}) {
        if (!fs::exists(folder)) continue;   // Windows keeps the store in the registry
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            read.push_back(entry.path().filename().string());
            EXPECT_EQ(ReadFileBytes(entry.path().string()).find("secret-word"), std::string::npos);
        }
    }
    for (const char* name : {"updates.txt.cache", "updates.txt.minisig.cache"}) {
        EXPECT_NE(std::find(read.begin(), read.end(), name), read.end()) << name;
#ifndef _WIN32
        EXPECT_EQ(fs::status(Download() + name).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none)
                << name;
#endif
    }
    std::string serials;
    ASSERT_EQ(RegistryKey(key, RegistryRoot::LocalMachine).ReadString(CATALOG_SERIALS_VALUE, serials),
              RegistryRead::Read);
    EXPECT_EQ(serials, "4\t" + plain + "\n");
}

// A package cut in every attempt of a run waits as NAME.upd.resume, which no scan lists; the next
// run asks for the rest with Range and If-Range and installs it, checked whole against the
// signed digest.
TEST_F(SignedE2eTest, CutPackageResumesInTheNextRunAndInstalls) {
    const std::string bytes = ReadFileBytes(Fixtures() + "move.upd");
    CuttingServer server;
    server.SetFile(bytes, "\"move-1\"");
    server.CutAfter(std::vector<uint64_t>(4, bytes.size() / 8));   // the attempt and its three retries
    std::string hex;
    uint64_t size = 0;
    ASSERT_TRUE(Sha256File(Fixtures() + "move.upd", hex, size));
    const std::string url = Signed("{\nID: 1\nname: \"Move pack\"\nurl: " + server.Url("move.upd") +
                                           "\nsha256: " + hex + "\nbytes: " + std::to_string(size) + "\n}\n",
                                   "serial:1");
    Outcome cut = Updater(url, "install 1");
    EXPECT_EQ(cut.code, 1);
    EXPECT_TRUE(fs::exists(Download() + "move.upd.resume"));
    EXPECT_FALSE(fs::exists(Download() + "move.upd"));
    EXPECT_EQ(PartialFiles(), "");
    Outcome list = Updater(url, "list");
    EXPECT_EQ(list.out, "1\tMove pack\t\tNot Installed\n");

    Outcome done = Updater(url, "install 1");
    EXPECT_EQ(done.code, 0) << done.out << done.err;
    EXPECT_EQ(ReadFileBytes(Game() + "data/readme.txt"), ReadFileBytes(Fixtures() + "files/readme.txt"));
    EXPECT_NE(server.Requests().back().find("If-Range: \"move-1\""), std::string::npos);
    EXPECT_FALSE(fs::exists(Download() + "move.upd.resume"));
}

// The body bytes nginx sent for every request of a path, summed (its access log).
uint64_t ServedBodyBytes(const std::string& path) {
    uint64_t sum = 0;
    for (const std::string& line : ServedLines(path))
        sum += std::strtoull(line.c_str() + line.find(' ') + 1, nullptr, 10);
    return sum;
}

// The names in the download folder that begin as the file's does, sorted: the file and whatever
// its download left.
std::string NamesOf(const std::string& folder, const std::string& file) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.compare(0, file.size(), file) == 0) names.insert(name);
    }
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
}

// Starts `updater install ID` with the test's settings, waits until the partial at its path holds
// at least the bytes given, and kills the updater as kill -9 would; false when the partial never
// got that far (the updater's output is then in output).
bool KillInstallOnceItHas(const std::vector<std::string>& settings, const std::string& partial, uint64_t bytes,
                          const std::string& output) {
    ChildProcess child;
    if (!child.Start(settings, output)) return false;
    bool reached = false;
    for (int i = 0; i < 600 && !reached; ++i) {
        std::error_code error;
        reached = fs::file_size(partial, error) >= bytes && !error;
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    child.Kill();
    return reached;
}

// kill -9 of an install while its package arrives: the next run resumes from the partial that
// the killed one wrote (nginx sends the package about once in all), installs it, and its
// download leaves nothing but the package behind. (What the killed run extracted from the
// bytes it had is the folder tidy's.)
TEST_F(E2eTest, KilledInstallResumesInTheNextRun) {
    const std::string package = ReadFileBytes(Fixtures() + "harbour.upd");
    const std::string path = "slow/e2e/harbour.upd";   // 32 KiB a second: about ten for the package
    const uint64_t before = ServedBodyBytes(path);
    const std::string url = Catalog("{\nID: 8\nname: Harbour\nurl: " + HttpUrl(path) + "\n}\n");
    const std::string partial = Download() + "harbour.upd.resume";
    ASSERT_TRUE(KillInstallOnceItHas(InstallArguments(url, "8"), partial, package.size() / 3, dir.File("killed.txt")))
            << ReadFileBytes(dir.File("killed.txt"));
    EXPECT_TRUE(fs::exists(partial + ".info"));
    EXPECT_FALSE(fs::exists(Download() + "harbour.upd"));

    Outcome done = Updater(url, "install 8");
    ASSERT_EQ(done.code, 0) << done.out << done.err;
    EXPECT_TRUE(ReadFileBytes(Game() + "data/big.dat") == ReadFileBytes(Fixtures() + "files/patch-new/big.dat"));
    EXPECT_EQ(NamesOf(Download(), "harbour.upd"), "harbour.upd ");
    // The killed run's bytes, what was in flight when it died, and the rest.
    const uint64_t sent = ServedBodyBytes(path) - before;
    EXPECT_GE(sent, package.size());
    EXPECT_LE(sent, package.size() * 11 / 10);
}

// A patch download cut in every attempt, or killed, waits as the full package's would: the next
// run's refresh keeps it (the list names it as a patch), and the install resumes it.
TEST_F(E2eTest, CutOrKilledPatchDownloadResumesInTheNextRun) {
    const std::string patch = ReadFileBytes(Fixtures() + "harbour-patch.upd");
    const std::string oldFile = ReadFileBytes(Fixtures() + "files/patch-old/big.dat");
    const std::string newFile = ReadFileBytes(Fixtures() + "files/patch-new/big.dat");
    std::string hex;
    uint64_t size = 0;
    ASSERT_TRUE(Sha256File(Fixtures() + "harbour-patch.upd", hex, size));
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "cut");
        fs::remove_all(Download());
        fs::create_directories(Game() + "data");
        WriteFileBytes(Game() + "data/big.dat", oldFile);
        key += "x";   // nothing installed yet
        CuttingServer server;
        server.SetFile(patch, "\"patch-1\"");
        // The full package is not there: only the patch can install the update.
        const std::string url = Catalog("{\nID: 8\nname: Harbour\nurl: " + HttpUrl("e2e/no-such-harbour.upd") +
                                        "\npatch: " + server.Url("harbour-patch.upd") + "\npatchsha256: " + hex +
                                        "\npatchbytes: " + std::to_string(size) + "\n}\n");
        const std::string partial = Download() + "harbour-patch.upd.resume";
        if (killed) {
            server.Throttle(8000);
            ASSERT_TRUE(
                    KillInstallOnceItHas(InstallArguments(url, "8"), partial, patch.size() / 4, dir.File("killed.txt")))
                    << ReadFileBytes(dir.File("killed.txt"));
            server.Throttle(0);
        } else {
            server.CutAfter(std::vector<uint64_t>(4, patch.size() / 8));
            EXPECT_EQ(Updater(url, "install 8").code, 1);
        }
        ASSERT_TRUE(fs::exists(partial));
        const uint64_t kept = fs::file_size(partial);
        Outcome list = Updater(url, "list");
        // The row's size is the patch's: that is what the install fetches.
        EXPECT_EQ(list.out, "8\tHarbour\t(" + ReadableSize(size) + ")\tNot Installed\n") << list.err;
        ASSERT_TRUE(fs::exists(partial));
        Outcome done = Updater(url, "install 8");
        ASSERT_EQ(done.code, 0) << done.out << done.err;
        EXPECT_TRUE(ReadFileBytes(Game() + "data/big.dat") == newFile);
        EXPECT_NE(server.Requests().back().find("Range: bytes=" + std::to_string(kept) + "-"), std::string::npos)
                << server.Requests().back();
        EXPECT_NE(server.Requests().back().find("If-Range: \"patch-1\""), std::string::npos);
        EXPECT_EQ(NamesOf(Download(), "harbour-patch.upd"), "harbour-patch.upd ");
    }
}

TEST_F(SignedE2eTest, PublicKeyOption) {
    // Made by the minisign program: its key, a catalog and its signature with serial 1.
    const std::string catalog =
            "{\nID: 40\nname: \"Signed by minisign\"\nurl: \"http://127.0.0.1:1/never.upd\"\nsha256: "
            "0000000000000000000000000000000000000000000000000000000000000000\nbytes: 10\n}\n";
    const std::string signature =
            "untrusted comment: signature from minisign secret key\n"
            "RURp8W/5tx9GewIbzClzbaxA5lJtc967TWy7ETnmzS2TBwQuIVHT8HX5Jw99cJTBrsccnnPvYBE631BGwrqGQFWiFerHoRKwswY=\n"
            "trusted comment: serial:1\n"
            "XuORe0WgxEvF6KduQAfgo9YquP8EVWlTZGjmLpIyRTz0iTxDO6iaNRMt82mF93cqnymFqnuO78hlP/qaRePWDw==\n";
    WriteFileBytes(dir.File("minisign.pub"),
                   "untrusted comment: minisign public key 7B461FB7F96FF169\n"
                   "RWRp8W/5tx9Ge6rPCR67lb8rujqjEHjbwdmsjWepGPcedlR6BwZaGx0n\n");
    std::string url = Catalog(catalog);
    WriteFileBytes(HttpRoot() + catalogDir + "updates.txt.minisig", signature);

    // publisher.pub in the install folder is another key: refused; the option's key is used instead.
    EXPECT_EQ(Updater(url, "list").code, 1);
    Outcome list = Updater(url, "--public-key " + dir.File("minisign.pub") + " list");
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, "40\tSigned by minisign\t\tNot Installed\n");
    Outcome missing = Updater(url, "--public-key " + dir.File("none.pub") + " list");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("cannot read the public key"), std::string::npos) << missing.err;
}

}   // namespace
