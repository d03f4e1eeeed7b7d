// The store's key: a per-user key keeps everything below HKEY_CURRENT_USER, and a store that a
// 64-bit build kept in the 64-bit registry view is carried over once.
#include "tests/engine/EngineTestSupport.h"

#include "MoxDepot/RegistryKey.h"
#include "catalog/CatalogSerials.h"
#include "catalog/InstalledStore.h"
#include "engine/PlayerLanguage.h"
#include "installer/Journal.h"
#include "platform/EventLog.h"
#include "platform/PlayerTexts.h"
#include "platform/RegistryStore.h"

#include <string>

namespace {

const char* const kStoreValues[] = {"InstalledUpdates", "CatalogSerials", "CatalogSerial", "JournalKey"};

// A value of the game's key below root, "#N" for a number; "<none>" when it is not there.
std::string Value(RegistryRoot root, const std::string& registryKey, const char* name) {
    RegistryKey key(StoreKey(registryKey).Path(), root);
    std::string text;
    uint32_t number = 0;
    if (key.ReadString(name, text) == RegistryRead::Read) return text;
    if (key.ReadDword(name, number) == RegistryRead::Read) return "#" + std::to_string(number);
    return "<none>";
}

// Sets the values a store of a 64-bit build or of this updater holds; false when root cannot be
// written (a 64-bit view on 32-bit Windows).
bool SetStore(RegistryRoot root, const std::string& registryKey, const std::string& list, const std::string& serials,
              uint32_t serial, const std::string& journalKey) {
    RegistryKey key(StoreKey(registryKey).Path(), root);
    return key.SetString("InstalledUpdates", list) && key.SetString("CatalogSerials", serials) &&
           key.SetDword("CatalogSerial", serial) && key.SetString("JournalKey", journalKey);
}

}   // namespace

TEST_F(EngineTest, APerUserKeyKeepsEveryValueBelowCurrentUserOnly) {
    registryKey = "HKCU\\" + registryKey;
    Configure("");
    ASSERT_TRUE(AppendInstalledEntry(engine.registryKey, 4, "Four"));
    ASSERT_TRUE(KeepCatalogSerial(engine.registryKey, "http://127.0.0.1/catalog.txt", 7));
    std::string journalKey;
    ASSERT_TRUE(JournalKey(engine.registryKey, journalKey, true));
    EXPECT_EQ(1, CountInstalledEntries(engine.registryKey, 4));
    EXPECT_EQ(7u, SeenCatalogSerial(engine.registryKey, "http://127.0.0.1/catalog.txt"));
    for (const char* name : {"InstalledUpdates", "CatalogSerials", "JournalKey"}) {
        SCOPED_TRACE(name);
        EXPECT_NE("<none>", Value(RegistryRoot::CurrentUser, registryKey, name));
        EXPECT_EQ("<none>", Value(RegistryRoot::LocalMachine, registryKey, name));
        EXPECT_EQ("<none>", Value(RegistryRoot::LocalMachine64, registryKey, name));
    }
    // The real registry as Windows' own reg tool sees it, in both views (natively there is none).
    const std::string path = StoreKey(registryKey).Path();
    const std::string below = "\\" + path.substr(0, path.size() - 1) + "\"";
    if (RegistryStoreRoot().empty()) {
        for (const char* view : {" /reg:32", " /reg:64"}) {
            SCOPED_TRACE(view);
            const std::string user = RegTool("query \"HKCU" + below + view);
            const std::string machine = RegTool("query \"HKLM" + below + view);
            EXPECT_NE(std::string::npos, user.find("InstalledUpdates")) << user;
            EXPECT_EQ(std::string::npos, machine.find("InstalledUpdates")) << machine;
        }
    }
    // The settings as well: the machine's key of the same path is another game's.
    const std::string language = PlayerLanguage();
    ASSERT_TRUE(RegistryKey(path, RegistryRoot::LocalMachine).SetString("Language", "ru"));
    ASSERT_TRUE(StoreKey(registryKey).SetString("Language", "de"));
    EXPECT_EQ("de", ChoosePlayerLanguage(registryKey.c_str()));
    SetPlayerLanguage(language);
}

// A store that a 64-bit build kept in the 64-bit view, as this updater may first find it when
// the 32-bit view has the key too: beside an empty key (made by the installer), beside the
// 32-bit build's own store, and as a run killed between writing the store and removing the older
// values leaves it. Each is carried over, and a second run changes nothing.
TEST_F(EngineTest, AStoreInThe64BitViewIsCarriedOverOnce) {
    const std::string olderList = " (1 \"One\") (2 \"Two\") (2 \"Two\")";
    const std::string olderSerials = "7\thttp://a/c.txt\n3\thttp://b/c.txt\n8\thttp://c/c.txt\n";
    struct Case {
        const char* name;
        bool kept;   // whether the 32-bit view's key has values of its own
        std::string list, serials, journalKey;
        uint32_t serial;
        std::string listAfter, serialsAfter, journalKeyAfter, serialAfter;
    } cases[] = {
            {"beside an empty key", false, "", "", "", 0, olderList, olderSerials, "k64", "#5"},
            {"beside the 32-bit build's", true, " (2 \"Two\") (3 \"Three\")", "9\thttp://a/c.txt\n2\thttp://c/c.txt\n",
             "k32", 6, " (2 \"Two\") (3 \"Three\") (1 \"One\")",
             "9\thttp://a/c.txt\n3\thttp://b/c.txt\n8\thttp://c/c.txt\n", "k32", "#6"},
            {"killed half-way", true, olderList, olderSerials, "k64", 5, olderList, olderSerials, "k64", "#5"},
    };
    const std::string log = dir.Path() + "events.log";
    ASSERT_TRUE(SetEventLog(log));
    const std::string base = registryKey;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registryKey = base + "-" + std::to_string(++n);
        if (!SetStore(RegistryRoot::LocalMachine64, registryKey, olderList, olderSerials, 5, "k64"))
            GTEST_SKIP() << "no 64-bit registry view";
        ASSERT_TRUE(RegistryOpenKey(RegistryRoot::LocalMachine, StoreKey(registryKey).Path(), "REG_SZ"));
        if (c.kept)
            ASSERT_TRUE(SetStore(RegistryRoot::LocalMachine, registryKey, c.list, c.serials, c.serial, c.journalKey));
        WriteFileBytes(log, "");
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            Configure("");
            EXPECT_EQ(c.listAfter, Value(RegistryRoot::LocalMachine, registryKey, "InstalledUpdates"));
            EXPECT_EQ(c.serialsAfter, Value(RegistryRoot::LocalMachine, registryKey, "CatalogSerials"));
            EXPECT_EQ(c.serialAfter, Value(RegistryRoot::LocalMachine, registryKey, "CatalogSerial"));
            EXPECT_EQ(c.journalKeyAfter, Value(RegistryRoot::LocalMachine, registryKey, "JournalKey"));
            for (const char* name : kStoreValues)
                EXPECT_EQ("<none>", Value(RegistryRoot::LocalMachine64, registryKey, name)) << name;
        }
        EXPECT_NE(std::string::npos, ReadFileBytes(log).find("carried over the 64-bit registry view"))
                << ReadFileBytes(log);
    }
    SetEventLog(std::string());
}

// A store that cannot be read is never replaced, so the older list waits in the 64-bit view,
// with the reason in the event log, until a run finds the store readable again.
TEST_F(EngineTest, AnOlderListWaitsWhileTheStoreCannotBeRead) {
    if (!SetStore(RegistryRoot::LocalMachine64, registryKey, " (1 \"One\")", "", 5, "k64"))
        GTEST_SKIP() << "no 64-bit registry view";
    const std::string path = StoreKey(registryKey).Path();
    ASSERT_TRUE(RegistryOpenKey(RegistryRoot::LocalMachine, path, "REG_SZ"));
    ASSERT_TRUE(RegistrySetValue(RegistryRoot::LocalMachine, path, "InstalledUpdates", 3, "\1\2\3"));
    const std::string log = dir.Path() + "events.log";
    ASSERT_TRUE(SetEventLog(log));
    Configure("");
    EXPECT_EQ(" (1 \"One\")", Value(RegistryRoot::LocalMachine64, registryKey, "InstalledUpdates"));
    EXPECT_NE(std::string::npos, ReadFileBytes(log).find("not carried over")) << ReadFileBytes(log);
    SetEventLog(std::string());
    ASSERT_TRUE(StoreKey(registryKey).SetString("InstalledUpdates", " (2 \"Two\")"));
    Configure("");
    EXPECT_EQ(" (2 \"Two\") (1 \"One\")", Value(RegistryRoot::LocalMachine, registryKey, "InstalledUpdates"));
    EXPECT_EQ("<none>", Value(RegistryRoot::LocalMachine64, registryKey, "InstalledUpdates"));
}

// A key that only the 64-bit view has, as a 64-bit installer makes it (with write access for
// users that a key made in the 32-bit view would lack), is the store where it is, for both builds:
// read and written there, nothing made in the 32-bit view.
TEST_F(EngineTest, AKeyOnlyInThe64BitViewIsUsedWhereItIs) {
    registryKey += "-64";
    if (!SetStore(RegistryRoot::LocalMachine64, registryKey, " (1 \"One\")", "", 5, "k64"))
        GTEST_SKIP() << "no 64-bit registry view";
    Configure("");
    EXPECT_EQ(1, CountInstalledEntries(engine.registryKey, 1));
    ASSERT_TRUE(AppendInstalledEntry(engine.registryKey, 2, "Two"));
    EXPECT_EQ(" (1 \"One\") (2 \"Two\")", Value(RegistryRoot::LocalMachine64, registryKey, "InstalledUpdates"));
    EXPECT_FALSE(RegistryKeyExists(RegistryRoot::LocalMachine, StoreKey(registryKey).Path()));
}
