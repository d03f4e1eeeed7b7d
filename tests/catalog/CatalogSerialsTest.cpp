// Catalog serials: one per address, and the single value of earlier stores until an address has its own.
#include "MoxDepot/RegistryKey.h"
#include "catalog/CatalogSerials.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <string>

namespace {

class CatalogSerialsTest : public TempDirTest {
protected:
    CatalogSerialsTest() {
        SetRegistryStoreRoot(dir.Path() + "store");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        key = std::string("/Software/MoxUpdaterTests/") + info->name() +
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "/";
    }
    ~CatalogSerialsTest() override { SetRegistryStoreRoot(""); }

    RegistryKey Key() const { return RegistryKey(key, RegistryRoot::LocalMachine); }

    std::string key;
};

const std::string kMain = "http://h/updates/catalog.txt";
const std::string kBeta = "http://h/updates/catalog.txt?channel=beta";

TEST_F(CatalogSerialsTest, EachAddressKeepsItsOwnHighest) {
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 0u);
    ASSERT_TRUE(KeepCatalogSerial(key, kMain, 6));
    ASSERT_TRUE(KeepCatalogSerial(key, kBeta, 7));
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 6u);   // the test channel's 7 says nothing of it
    EXPECT_EQ(SeenCatalogSerial(key, kBeta), 7u);
    EXPECT_EQ(SeenCatalogSerial(key, "http://h/updates/catalog.tx"), 0u);
    ASSERT_TRUE(KeepCatalogSerial(key, kMain, 5));   // never lowered
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 6u);
    ASSERT_TRUE(KeepCatalogSerial(key, kMain, 9));
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 9u);
    EXPECT_EQ(SeenCatalogSerial(key, kBeta), 7u);
    uint32_t single = 0;
    EXPECT_FALSE(Key().GetDword(CATALOG_SERIAL_VALUE, single, false, 0));   // no single value is made

    // Addresses with what a line holds otherwise are told apart too.
    const std::string odd[] = {"http://h/a\tb", "http://h/a%09b", "http://h/a\nb", "http://h/a\r\nb"};
    for (uint32_t n = 0; n < 4; ++n) ASSERT_TRUE(KeepCatalogSerial(key, odd[n], 20 + n));
    for (uint32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(SeenCatalogSerial(key, odd[n]), 20u + n);
    }
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 9u);
}

TEST_F(CatalogSerialsTest, EarlierSingleValueAppliesUntilTheAddressHasItsOwn) {
    Key().SetDword(CATALOG_SERIAL_VALUE, 7);
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 7u);
    EXPECT_EQ(SeenCatalogSerial(key, kBeta), 7u);
    ASSERT_TRUE(KeepCatalogSerial(key, kMain, 8));
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 8u);
    EXPECT_EQ(SeenCatalogSerial(key, kBeta), 7u);
    ASSERT_TRUE(KeepCatalogSerial(key, kBeta, 3));   // its own now, whatever the single value says
    EXPECT_EQ(SeenCatalogSerial(key, kBeta), 3u);
    uint32_t single = 0;
    ASSERT_TRUE(Key().GetDword(CATALOG_SERIAL_VALUE, single, false, 0));
    EXPECT_EQ(single, 7u);
}

// Earlier updaters kept the whole address, a password with it: such a line still counts, and
// the next write keeps the address without it alone, at the higher of the two serials.
TEST_F(CatalogSerialsTest, PasswordOfAnAddressIsNeverKept) {
    const std::string secret = "http://mox:secret@h/updates/catalog.txt";
    ASSERT_TRUE(KeepCatalogSerial(key, secret, 3));
    std::string text;
    ASSERT_EQ(Key().ReadString(CATALOG_SERIALS_VALUE, text), RegistryRead::Read);
    EXPECT_EQ(text, "3\t" + kMain + "\n");
    EXPECT_EQ(SeenCatalogSerial(key, "http://other:word@h/updates/catalog.txt"), 3u);

    Key().SetString(CATALOG_SERIALS_VALUE, "9\t" + secret + "\n5\t" + kBeta + "\n");
    EXPECT_EQ(SeenCatalogSerial(key, secret), 9u);
    ASSERT_TRUE(KeepCatalogSerial(key, secret, 7));   // lower: the earlier 9 stands
    ASSERT_EQ(Key().ReadString(CATALOG_SERIALS_VALUE, text), RegistryRead::Read);
    EXPECT_EQ(text, "5\t" + kBeta + "\n9\t" + kMain + "\n");
    EXPECT_EQ(SeenCatalogSerial(key, secret), 9u);

    Key().SetString(CATALOG_SERIALS_VALUE, "4\t" + kMain + "\n8\t" + secret + "\n");
    EXPECT_EQ(SeenCatalogSerial(key, secret), 8u);   // both forms: the higher
    ASSERT_TRUE(KeepCatalogSerial(key, secret, 10));
    ASSERT_EQ(Key().ReadString(CATALOG_SERIALS_VALUE, text), RegistryRead::Read);
    EXPECT_EQ(text, "10\t" + kMain + "\n");
}

TEST_F(CatalogSerialsTest, ListThatCannotBeReadIsLeftAlone) {
    Key().SetDword(CATALOG_SERIAL_VALUE, 4);
    Key().SetDword(CATALOG_SERIALS_VALUE, 99);   // another type: unreadable as a list
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 4u);
    EXPECT_FALSE(KeepCatalogSerial(key, kMain, 5));
    uint32_t value = 0;
    ASSERT_TRUE(Key().GetDword(CATALOG_SERIALS_VALUE, value, false, 0));
    EXPECT_EQ(value, 99u);

    // A line without a serial counts as none; what the list holds is kept as it is.
    Key().SetString(CATALOG_SERIALS_VALUE, "x\t" + kMain + "\nnot a line\n12\t" + kBeta);
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 4u);
    EXPECT_EQ(SeenCatalogSerial(key, kBeta), 12u);
    ASSERT_TRUE(KeepCatalogSerial(key, kMain, 2));
    EXPECT_EQ(SeenCatalogSerial(key, kMain), 2u);
    EXPECT_EQ(SeenCatalogSerial(key, kBeta), 12u);
    std::string text;
    ASSERT_EQ(Key().ReadString(CATALOG_SERIALS_VALUE, text), RegistryRead::Read);
    EXPECT_EQ(text, "x\t" + kMain + "\nnot a line\n12\t" + kBeta + "\n2\t" + kMain + "\n");
}

}   // namespace
