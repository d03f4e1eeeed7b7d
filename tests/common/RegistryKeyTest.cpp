// Tests of RegistryKey over the registry store: the file store natively, the real registry under Wine.
#include "MoxDepot/RegistryKey.h"
#include "platform/FileSystem.h"
#include "platform/UpdaterLock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// A key of its own per test below a scratch store (natively) or a fresh key of the registry.
class RegistryKeyTest : public TempDirTest {
protected:
    void SetUp() override {
        SetRegistryStoreRoot(dir.Path() + "store/");
        // The registry outlives the program: a run of the same case in the same second must not
        // find the last one's values.
        base = "Software\\MoxUpdaterTests\\" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "\\";
    }
    void TearDown() override { SetRegistryStoreRoot(""); }
    bool FileStore() const { return !RegistryStoreRoot().empty(); }
    std::string base;
};

std::string Bytes(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(char(1 + (i * 7 + seed) % 255));   // every byte but zero
    return s;
}

}   // namespace

TEST(RegistryKeyPath, IsNormalised) {
    struct Case {
        const char* given;
        const char* normalised;
    } cases[] = {
            {"Software/A/B", "Software\\A\\B\\"},
            {"\\Software\\A\\B", "Software\\A\\B\\"},
            {"Software\\A\\B\\", "Software\\A\\B\\"},
            {"/Software/A/B/", "Software\\A\\B\\"},
            {"\\\\Software\\A", "\\Software\\A\\"},
            {"", ""},
            {"/", ""},
            {"Key", "Key\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(c.normalised, RegistryKey(c.given, RegistryRoot::LocalMachine).Path());
    }
}

// A game names a per-user key by its prefix, spelled either way in any case; anything else,
// HKLM\ included, stays a path below HKEY_LOCAL_MACHINE as it always was.
TEST(StoreKeyPath, ThePrefixNamesTheRoot) {
    const RegistryRoot user = RegistryRoot::CurrentUser, machine = RegistryRoot::LocalMachine;
    struct Case {
        const char* given;
        RegistryRoot root;
        const char* path;
    } cases[] = {
            {"HKCU\\Software\\A", user, "Software\\A\\"},
            {"/hkey_current_user/Software/A/", user, "Software\\A\\"},
            {"\\HkCu\\Software", user, "Software\\"},
            {"HKCU", user, ""},   // the user's root itself, as "/" is the machine's
            {"HKCUX\\A", machine, "HKCUX\\A\\"},
            {"HKEY_CURRENT_USERS\\A", machine, "HKEY_CURRENT_USERS\\A\\"},
            {"Software\\HKCU\\A", machine, "Software\\HKCU\\A\\"},
            {"HKLM\\Software\\A", machine, "HKLM\\Software\\A\\"},
            {"/Software/A", machine, "Software\\A\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        RegistryKey key = StoreKey(c.given);
        EXPECT_EQ(c.root, key.Root());
        EXPECT_EQ(c.path, key.Path());
    }
    // One store, one lock and journal, whichever spelling; the machine's key is another store.
    EXPECT_EQ(UpdaterLockName("/HKCU\\Software\\A\\"), UpdaterLockName("hkey_current_user/software/a"));
    EXPECT_NE(UpdaterLockName("/HKCU\\Software\\A\\"), UpdaterLockName("/Software\\A\\"));
    EXPECT_EQ(UpdaterLockName("/HKCU\\"), UpdaterLockName("/HKEY_CURRENT_USER/"));
}

// Settings the installer wrote: the store's own view first; for HKEY_LOCAL_MACHINE the 64-bit
// view, where a 64-bit installer writes, when the store's has none; never the machine's for a
// per-user key.
TEST_F(RegistryKeyTest, SettingsAreReadFromTheStoreThenThe64BitView) {
    RegistryKey older(base, RegistryRoot::LocalMachine64);
    if (!older.SetString("Language", "ru")) GTEST_SKIP() << "no 64-bit registry view";
    ASSERT_TRUE(RegistryOpenKey(RegistryRoot::LocalMachine, RegistryKey(base, RegistryRoot::LocalMachine).Path(),
                                "REG_SZ"));
    std::string read;
    ASSERT_EQ(RegistryRead::Read, StoreKey(base).ReadSetting("Language", read));
    EXPECT_EQ("ru", read);
    ASSERT_TRUE(RegistryKey(base, RegistryRoot::LocalMachine).SetString("Language", "de"));
    ASSERT_EQ(RegistryRead::Read, StoreKey(base).ReadSetting("Language", read));
    EXPECT_EQ("de", read);
    EXPECT_EQ(RegistryRead::Missing, StoreKey("HKCU\\" + base).ReadSetting("Language", read));
    // Read, never moved: the installer may read its own value again.
    ASSERT_EQ(RegistryRead::Read, older.ReadString("Language", read));
    EXPECT_EQ("ru", read);
}

TEST_F(RegistryKeyTest, ReadingAMissingValueCreatesItWithTheDefault) {
    RegistryKey key("/" + base, RegistryRoot::LocalMachine);
    std::string out = "untouched";
    EXPECT_FALSE(key.GetString("InstalledUpdates", out, true, ""));
    EXPECT_EQ("", out);
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(RegistryQueryValue(RegistryRoot::LocalMachine, key.Path(), "InstalledUpdates", data, type));
    EXPECT_EQ(uint32_t(REG_TYPE_SZ), type);
    EXPECT_EQ(std::string(1, '\0'), data);
    out = "untouched";
    EXPECT_TRUE(key.GetString("InstalledUpdates", out, true, "other"));
    EXPECT_EQ("", out);

    // Without create: false, the output keeps its text and no value appears.
    out = "kept";
    EXPECT_FALSE(key.GetString("Absent", out, false, "default"));
    EXPECT_EQ("kept", out);
    EXPECT_FALSE(RegistryQueryValue(RegistryRoot::LocalMachine, key.Path(), "Absent", data, type));

    // The two-argument form stores its default once; later defaults do not replace it.
    EXPECT_EQ("first", key.GetString("Setting", "first"));
    EXPECT_EQ("first", key.GetString("Setting", "second"));

    uint32_t number = 5;
    EXPECT_FALSE(key.GetDword("Count", number, false, 9));
    EXPECT_EQ(5u, number);
    EXPECT_FALSE(key.GetDword("Count", number, true, 9));
    EXPECT_EQ(9u, number);
    ASSERT_TRUE(RegistryQueryValue(RegistryRoot::LocalMachine, key.Path(), "Count", data, type));
    EXPECT_EQ(uint32_t(REG_TYPE_DWORD), type);
    EXPECT_EQ(std::string("\x09\0\0\0", 4), data);
    number = 0;
    EXPECT_TRUE(key.GetDword("Count", number, true, 1));
    EXPECT_EQ(9u, number);
    key.SetDword("Count", 0xDEADBEEFu);
    EXPECT_TRUE(key.GetDword("Count", number, false, 0));
    EXPECT_EQ(0xDEADBEEFu, number);
}

TEST_F(RegistryKeyTest, StoredTextsOfAnyLengthComeBackWhole) {
    RegistryKey key(base, RegistryRoot::LocalMachine);
    for (int length : {0, 1, 511, 512, 513, 5000, 200000}) {
        SCOPED_TRACE(length);
        std::string text = Bytes(length, length);
        key.SetString("InstalledUpdates", text);
        std::string out = "x";
        EXPECT_TRUE(key.GetString("InstalledUpdates", out, true, "default"));
        EXPECT_EQ(text, out);
        EXPECT_EQ(text, key.GetString("InstalledUpdates", "default"));   // never replaced
    }
    // A number value longer than four bytes is not read and not replaced.
    std::string eight("\1\2\3\4\5\6\7\10", 8);
    ASSERT_TRUE(RegistrySetValue(RegistryRoot::LocalMachine, key.Path(), "Wide", REG_TYPE_DWORD + 7, eight));
    uint32_t number = 3;
    EXPECT_FALSE(key.GetDword("Wide", number, true, 1));
    EXPECT_EQ(3u, number);
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(RegistryQueryValue(RegistryRoot::LocalMachine, key.Path(), "Wide", data, type));
    EXPECT_EQ(eight, data);
}

TEST_F(RegistryKeyTest, NamesIgnoreCaseAndTakeAnyCharacter) {
    RegistryKey key(base + "Sub/Key", RegistryRoot::LocalMachine);
    key.SetString("InstalledUpdates", "1 2 3");
    RegistryKey other(base + "SUB\\key\\", RegistryRoot::LocalMachine);
    EXPECT_EQ("1 2 3", other.GetString("installedupdates", "none"));
    other.SetString("INSTALLEDUPDATES", "4");
    EXPECT_EQ("4", key.GetString("InstalledUpdates", "none"));

    const std::string names[] = {"",
                                 " ",
                                 ".",
                                 "..",
                                 "a/b",
                                 "a\\b",
                                 "%41",
                                 "A",
                                 "name:*?<>|\"",
                                 "\x7f\xff\x80",
                                 std::string(300, 'n'),
                                 std::string(300, 'n') + "x"};
    for (const std::string& name : names) key.SetString(name, "value of " + name);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string out;
        EXPECT_TRUE(key.GetString(name, out, false, ""));
        EXPECT_EQ("value of " + name, out);
    }
    // "%41" and "A" are different names; "A" and "a" the same.
    EXPECT_EQ("value of A", key.GetString("a", "none"));

    // Odd key names are keys like any other.
    for (const std::string& sub : {std::string("we:ird*?"), std::string("..a"), std::string("a.."), std::string(" ")}) {
        SCOPED_TRACE(sub);
        RegistryKey odd(base + sub, RegistryRoot::LocalMachine);
        odd.SetString("V", sub);
        EXPECT_EQ(sub, RegistryKey(base + sub + "\\", RegistryRoot::LocalMachine).GetString("V", "none"));
    }
}

TEST_F(RegistryKeyTest, KeyPathsThatWouldLeaveTheStoreOpenNothing) {
    if (!FileStore()) GTEST_SKIP() << "the registry has no folder to leave";
    std::string root = RegistryStoreRoot();
    const std::string paths[] = {"..\\..\\outside\\",
                                 "a\\..\\..\\..\\outside\\",
                                 ".\\x\\",
                                 "a\\.\\b\\",
                                 "\\outside\\",
                                 "C:\\outside\\",
                                 "a\\\\b\\",
                                 std::string("a\0b\\", 4),
                                 "../../outside\\"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(RegistryOpenKey(RegistryRoot::LocalMachine, path, "REG_SZ"));
        EXPECT_FALSE(RegistrySetValue(RegistryRoot::LocalMachine, path, "V", REG_TYPE_SZ, std::string("x\0", 2)));
        std::string data;
        uint32_t type = 0;
        EXPECT_FALSE(RegistryQueryValue(RegistryRoot::LocalMachine, path, "V", data, type));
    }
    // Through RegistryKey: a read gives the default and stores nothing, a store does nothing.
    RegistryKey escape("/../../outside", RegistryRoot::LocalMachine);
    std::string out = "kept";
    EXPECT_FALSE(escape.GetString("V", out, false, "default"));
    EXPECT_EQ("kept", out);
    EXPECT_EQ("default", escape.GetString("V", "default"));
    escape.SetString("V", "x");
    uint32_t number = 4;
    EXPECT_FALSE(escape.GetDword("N", number, true, 8));
    EXPECT_EQ(8u, number);

    // Nothing was made outside the store, and the store holds no stray temporary file.
    namespace fs = std::filesystem;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.Path())) EXPECT_EQ("store", e.path().filename());
    RegistryKey good(base, RegistryRoot::LocalMachine);
    good.SetString("V", "x");
    good.SetString("V", "y");
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp-"));
        EXPECT_EQ(0u, e.path().string().rfind(root.substr(0, root.size() - 1), 0));
    }
}

TEST_F(RegistryKeyTest, ValuesLandInTheRegistryOrTheStoreFolder) {
    RegistryKey key(base, RegistryRoot::LocalMachine);
    key.SetString("InstalledUpdates", "7 8");
    if (FileStore()) {
        // The store keeps what it was given across a change of root and back.
        std::string root = RegistryStoreRoot();
        SetRegistryStoreRoot(dir.Path() + "elsewhere/");
        EXPECT_EQ("none", key.GetString("InstalledUpdates", "none"));
        SetRegistryStoreRoot(root);
        EXPECT_EQ("7 8", key.GetString("InstalledUpdates", "none"));
        return;
    }
    // The real registry, as Windows' own reg tool sees it: in the 32-bit view, where both builds
    // keep the store, so that a game shipping both keeps one.
    const std::string value = "\"HKLM\\" + base.substr(0, base.size() - 1) + "\" /v InstalledUpdates";
    std::string output = RegTool("query " + value + " /reg:32");
    EXPECT_NE(std::string::npos, output.find("REG_SZ")) << output;
    EXPECT_NE(std::string::npos, output.find("7 8")) << output;
    if (RegistryOpenKey(RegistryRoot::LocalMachine64, key.Path(), "REG_SZ")) {
        output = RegTool("query " + value + " /reg:64");
        EXPECT_EQ(std::string::npos, output.find("7 8")) << output;
    }
    // What a build of the other width writes there is what this one reads.
    RegTool("add " + value + " /d \"9 10\" /f /reg:32");
    EXPECT_EQ("9 10", key.GetString("InstalledUpdates", "none"));
}

// A value that is there but cannot be read is told from a missing one and never replaced by a
// default: natively a damaged store file, in the registry a value that is no text.
TEST_F(RegistryKeyTest, AValueThatCannotBeReadIsNeverReplaced) {
    RegistryKey key(base, RegistryRoot::LocalMachine);
    std::string out = "kept";
    EXPECT_EQ(RegistryRead::Missing, key.ReadString("InstalledUpdates", out));
    ASSERT_TRUE(key.SetString("InstalledUpdates", " (1 \"One\")"));
    EXPECT_EQ(RegistryRead::Read, key.ReadString("InstalledUpdates", out));
    EXPECT_EQ(" (1 \"One\")", out);

    namespace fs = std::filesystem;
    std::string file;
    if (FileStore()) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(RegistryStoreRoot()))
            if (e.path().filename() == "v_installedupdates") file = e.path().string();
        ASSERT_FALSE(file.empty());
        std::string bytes = ReadFileBytes(file);
        bytes[0] = 'X';   // the value's header
        WriteFileBytes(file, bytes);
    } else {
        ASSERT_TRUE(RegistrySetValue(RegistryRoot::LocalMachine, key.Path(), "InstalledUpdates", 3, "\1\2\3"));
    }
    auto stored = [&] {
        std::string data;
        uint32_t type = 0;
        if (FileStore()) return ReadFileBytes(file);
        RegistryQueryValue(RegistryRoot::LocalMachine, key.Path(), "InstalledUpdates", data, type);
        return std::to_string(type) + ":" + data;
    };
    const std::string damaged = stored();
    EXPECT_EQ(RegistryRead::Unreadable, key.ReadString("InstalledUpdates", out));
    // The registry reads the bytes of any type; the damaged file gives only the default.
    std::string got = key.GetString("InstalledUpdates", "default");
    if (FileStore()) {
        EXPECT_EQ("default", got);
    }
    EXPECT_EQ(damaged, stored());
    if (FileStore()) {
        std::string data;
        uint32_t type = 0;
        bool exists = false;
        EXPECT_FALSE(
                RegistryQueryValue(RegistryRoot::LocalMachine, key.Path(), "InstalledUpdates", data, type, &exists));
        EXPECT_TRUE(exists);
    }
}

// A value that cannot be set says where and why, so that the engine can log it.
TEST_F(RegistryKeyTest, AFailedWriteSaysWhereAndWhy) {
    const std::string missing = base + "Missing\\";
    SysResult set = RegistrySetValue(RegistryRoot::LocalMachine, missing, "V", REG_TYPE_SZ, std::string("x", 2));
    EXPECT_FALSE(set);
    EXPECT_EQ(SYS_NOT_FOUND, set.Failure()) << set.Text();
    EXPECT_NE(std::string::npos, set.Text().find(missing)) << set.Text();
    EXPECT_FALSE(set.Reason().empty());
    EXPECT_TRUE(RegistryKey(base, RegistryRoot::LocalMachine).SetString("V", "x"));
}
