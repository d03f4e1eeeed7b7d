// Installed-updates store: reading entries into installed records and appending new ones.
#include "MoxDepot/MoxStr.h"
#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "engine/UpdateEngine.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Points the registry store into the temporary directory and gives each test a key of its own,
// made from the test's name and the clock, so no test finds values left by another. Store and
// Stored work on the raw value, while Loaded goes through the engine's reader.
class InstalledStoreTest : public TempDirTest {
protected:
    InstalledStoreTest() : engine(nullptr) {
        // The root is set before the engine is configured, so that the engine and the helpers use
        // the same store.
        SetRegistryStoreRoot(dir.Path() + "store");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        keyPath = std::string("Software\\MoxUpdaterTests\\") + info->name() +
                  std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        UDINFO_DLLSAFE settings = {"Game", "", dir.Path().c_str(), keyPath.c_str(), ""};
        engine.Configure(settings);
    }
    // The root is not tied to this object, so it is reset here; the body runs before the base
    // class goes, while the temporary directory still exists.
    ~InstalledStoreTest() override { SetRegistryStoreRoot(""); }

    // Built from the engine's registryKey rather than keyPath, so the tests look at the key the
    // engine itself uses.
    RegistryKey Key() const { return RegistryKey(engine.registryKey, RegistryRoot::LocalMachine); }

    void Store(const std::string& text) { Key().SetString("InstalledUpdates", text); }

    // The raw value: false when it does not exist.
    bool Stored(std::string& text, uint32_t& type) const {
        std::string data;
        if (!RegistryQueryValue(RegistryRoot::LocalMachine, Key().Path(), "InstalledUpdates", data, type)) return false;
        // Registry strings may carry their closing zero in the data, so the text ends at the first
        // one; with none, find gives npos and everything is taken. When the query fails, text is
        // left as it was.
        text = data.substr(0, data.find('\0'));
        return true;
    }

    // Empties the list first, so the result shows what the store holds now and can be called
    // repeatedly, as "id=name;" in list order.
    std::string Loaded() {
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        engine.LoadInstalled();
        std::string all;
        for (int i = 0; i < engine.records.GetSize(); ++i) {
            const TUDRecord* r = engine.records[i];
            EXPECT_EQ(r->status, STATUS_INSTALLED);
            EXPECT_EQ(r->description, "This update was successfully installed.");
            all += std::to_string(r->id) + "=" + r->name + ";";
        }
        return all;
    }

    // Declared before the engine, so the string whose pointer goes to Configure outlives it.
    std::string keyPath;
    UpdateEngine engine;
};

TEST_F(InstalledStoreTest, EntriesBecomeInstalledRecords) {
    // Unlike in a catalog, a negative id is accepted here. An entry cut off after its id still
    // counts, with an empty name: " (9" reads as "9=;".
    struct Case {
        const char* name;
        std::string value;
        std::string records;
    } cases[] = {
            {"empty", "", ""},
            {"two entries", " (3 \"Track pack\") (7 \"Cars\")", "3=Track pack;7=Cars;"},
            {"no leading space", "(3 \"Track pack\") (7 \"Cars\")", "3=Track pack;7=Cars;"},
            {"extra spaces", "   (  3   \"Track pack\"  )   ( 7 \"Cars\" )  ", "3=Track pack;7=Cars;"},
            {"one id twice keeps the first name", " (3 \"First\") (3 \"Second\")", "3=First;"},
            {"stray text is skipped", "junk ) x (3 \"A\") more ( 4 \"B\")", "3=A;4=B;"},
            {"negative id", " (-2 \"Odd\")", "-2=Odd;"},
            {"id that is not a number is skipped", " (x \"Bad\") (5 \"Good\")", "5=Good;"},
            {"cut off after the id", " (3 \"A\") (9", "3=A;9=;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.value);
        EXPECT_EQ(Loaded(), c.records);
    }
}

// What the text tokenizer makes of a store: the reading the store has always had.
std::string TokenizerReading(const std::string& value) {
    MoxStrCursor rest{MoxStr(value)};
    const char* const opening[] = {"(", nullptr};
    const char* const none[] = {nullptr};
    std::string all;
    std::vector<int> seen;
    while (!rest.AtEnd()) {
        // Anything before an opening bracket is dropped token by token.
        if (rest.NextToken(0, opening) != MoxStr("(")) continue;
        int id = 0;
        bool numbered = rest.NextToken(0, none).ToInt(id);
        // The name is taken before the id is judged, so a refused entry uses up its name too:
        // after (x "Bad") the search goes on behind "Bad". The closing bracket is not required.
        MoxStr name = rest.NextToken(1, none);
        if (!numbered || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        all += std::to_string(id) + "=" + UnquotedText(name.CStr(), name.Length()) + ";";
    }
    return all;
}

// The one-pass reader against the tokenizer on texts made of the characters that matter.
TEST_F(InstalledStoreTest, ReadsEveryTextAsTheTokenizerDoes) {
    // Brackets and quotes are repeated to make them likelier, so that more of the random texts
    // contain entries. The - 1 below leaves out the closing zero of the array.
    const char alphabet[] = "((( \t\n\"\"\")-+0123456789ax";
    // A fixed seed repeats the same texts with the same C library; lengths run from 0 to 39.
    std::srand(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string value;
        int length = std::rand() % 40;
        for (int i = 0; i < length; ++i) value += alphabet[std::rand() % (sizeof alphabet - 1)];
        SCOPED_TRACE(value);
        Store(value);
        ASSERT_EQ(Loaded(), TokenizerReading(value));
    }
}

TEST_F(InstalledStoreTest, MissingValueIsCreatedEmpty) {
    std::string text;
    uint32_t type = 0;
    // Checked first, to show that it is the load that creates the value.
    ASSERT_FALSE(Stored(text, type));
    EXPECT_EQ(Loaded(), "");
    ASSERT_TRUE(Stored(text, type));
    EXPECT_EQ(text, "");
    EXPECT_EQ(type, static_cast<uint32_t>(REG_TYPE_SZ));
}

TEST_F(InstalledStoreTest, SaveAppendsOneEntryInTheStoredLayout) {
    // A record on the stack will do only because SaveInstalled doesn't put it in engine.records,
    // whose entries Loaded deletes.
    TUDRecord big(STATUS_INSTALLED);
    big.id = 9;
    big.name = "Big Patch";
    engine.SaveInstalled(&big);
    std::string text;
    uint32_t type = 0;
    ASSERT_TRUE(Stored(text, type));
    EXPECT_EQ(text, " (9 \"Big Patch\")");
    EXPECT_EQ(type, static_cast<uint32_t>(REG_TYPE_SZ));

    // An id of -1 and an empty name are still written, while a null record must leave the text
    // unchanged.
    big.id = -1;
    big.name = "";
    engine.SaveInstalled(&big);
    engine.SaveInstalled(nullptr);
    ASSERT_TRUE(Stored(text, type));
    EXPECT_EQ(text, " (9 \"Big Patch\") (-1 \"\")");
    EXPECT_EQ(Loaded(), "9=Big Patch;-1=;");
}

// A name from a package may hold a double quote; it reads back cut there either way, and must
// never smuggle entries of its own into the store.
TEST_F(InstalledStoreTest, NameWithQuoteCannotAddEntries) {
    TUDRecord sly(STATUS_INSTALLED);
    sly.id = 4;
    // Written unchanged, this name would give (4 "Sly") (99 "Fake") and read back as two updates,
    // 4 and 99.
    sly.name = "Sly\") (99 \"Fake";
    engine.SaveInstalled(&sly);
    std::string text;
    uint32_t type = 0;
    ASSERT_TRUE(Stored(text, type));
    EXPECT_EQ(text, " (4 \"Sly\")");
    EXPECT_EQ(Loaded(), "4=Sly;");
}

// The value grows with every install; it must come back whole, far past any fixed buffer.
TEST_F(InstalledStoreTest, LongValuesAreReadWholeAndOnlyGrow) {
    std::string value;
    std::string expected;
    for (int id = 100; id < 160; ++id) {
        std::string name = "Update number " + std::to_string(id) + " with a long name";
        value += " (" + std::to_string(id) + " \"" + name + "\")";
        expected += std::to_string(id) + "=" + name + ";";
    }
    // Each of the 60 entries takes 43 characters, 2580 together; the check keeps the text long if
    // the names are ever changed.
    ASSERT_GT(value.size(), 2000u);
    Store(value);
    EXPECT_EQ(Loaded(), expected);

    TUDRecord next(STATUS_INSTALLED);
    next.id = 160;
    next.name = "Last";
    engine.SaveInstalled(&next);
    std::string text;
    uint32_t type = 0;
    ASSERT_TRUE(Stored(text, type));
    // Compares the raw text, so an earlier entry that was cut or rewritten while appending would
    // show.
    EXPECT_EQ(text, value + " (160 \"Last\")");
}

}   // namespace
