// Who is offered what: the rollout slot kept per store, rollout: shares, channel: names.
#include "tests/engine/EngineTestSupport.h"

#include "MoxDepot/RegistryKey.h"
#include "engine/Rollout.h"

#include <set>

namespace {

// Slots are drawn evenly: a share P offers the update to about P in 100 fresh stores. 20,000
// draws keep each share within 3 points beyond doubt (1,000 would miss now and then); the
// stores themselves, fewer, show that a store's answer stays from run to run and that a larger
// share keeps everyone a smaller one had.
TEST_F(EngineTest, RolloutSharesFollowThePercentage) {
    auto offeredShare = [](const std::vector<int>& slots, int share, std::set<size_t>* who) {
        TUDRecord entry(STATUS_AVAILABLE);
        entry.rollout = static_cast<int16_t>(share);
        size_t count = 0;
        for (size_t n = 0; n < slots.size(); ++n)
            if (OfferedTo(entry, slots[n], "")) {
                ++count;
                if (who) who->insert(n);
            }
        return 100.0 * static_cast<double>(count) / static_cast<double>(slots.size());
    };
    std::vector<int> drawn;
    for (int n = 0; n < 20000; ++n) drawn.push_back(DrawRolloutSlot());
    std::vector<int> stored;
    for (int n = 0; n < 300; ++n) {
        const std::string key = registryKey + "\\store" + std::to_string(n) + "\\";
        const int slot = RolloutSlot(key);
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, 100);
        ASSERT_EQ(RolloutSlot(key), slot) << "a second run drew again";
        ASSERT_EQ(KeptRolloutSlot(key), slot);
        stored.push_back(slot);
    }
    std::set<size_t> offeredBefore;
    for (int share : {0, 10, 50, 90, 100}) {
        SCOPED_TRACE(share);
        EXPECT_NEAR(offeredShare(drawn, share, nullptr), share, 3.0);
        std::set<size_t> offered;
        offeredShare(stored, share, &offered);
        for (size_t n : offeredBefore) EXPECT_TRUE(offered.count(n)) << "store " << n << " lost the update";
        offeredBefore = offered;
    }
    EXPECT_EQ(offeredBefore.size(), stored.size());
}

// A slot the store holds is used; one that is no slot is drawn anew and kept.
TEST_F(EngineTest, RolloutSlotKeptOrDrawnAnew) {
    RegistryKey key = StoreKey(engine.registryKey);
    ASSERT_TRUE(key.SetString("RolloutSlot", "7"));
    EXPECT_EQ(RolloutSlot(engine.registryKey), 7);
    for (const char* damaged : {"", "100", "-1", "4x", "007"}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(key.SetString("RolloutSlot", damaged));
        const int slot = RolloutSlot(engine.registryKey);
        EXPECT_GE(slot, 0);
        EXPECT_LT(slot, 100);
        std::string kept;
        EXPECT_EQ(key.ReadString("RolloutSlot", kept), RegistryRead::Read);
        EXPECT_EQ(kept, std::to_string(slot));
    }
}

// The list a player gets: entries for other channels and shares below the player's slot are not
// listed; installed updates always are; a catalog without the keys draws no slot.
TEST_F(EngineTest, CatalogEntriesForThisPlayerOnly) {
    RegistryKey key = StoreKey(engine.registryKey);
    auto entry = [](int id, const std::string& keys) {
        return "{\nID: " + std::to_string(id) + "\nname: U" + std::to_string(id) + "\nurl: u" + std::to_string(id) +
               ".upd\n" + keys + "}\n";
    };
    auto listed = [&](const std::string& catalog) {
        const std::string path = engine.downloadFolder + "updates.txt";
        WriteFileBytes(path, catalog);
        engine.state = ENGINE_FETCHING_CATALOG;
        DownloadResult result;
        result.localPath = path;
        engine.OnFinished(result);
        std::vector<int> ids;
        for (int r = 0; r < engine.records.GetSize(); ++r) ids.push_back(engine.records[r]->id);
        return ids;
    };

    EXPECT_EQ(listed(entry(1, "") + entry(2, "")), (std::vector<int>{1, 2}));
    std::string slot;
    EXPECT_EQ(key.ReadString("RolloutSlot", slot), RegistryRead::Missing) << "drawn for a catalog without rollout:";

    ASSERT_TRUE(key.SetString("RolloutSlot", "42"));
    ASSERT_TRUE(key.SetString("InstalledUpdates", " (9 \"Nine\")"));
    const std::string catalog = entry(1, "") + entry(2, "rollout: 42\n") + entry(3, "rollout: 43\n") +
                                entry(4, "rollout: \"100\"\n") + entry(5, "rollout: 0\n") + entry(6, "rollout: 50%\n") +
                                entry(7, "channel: \"Beta\"\n") + entry(8, "channel: beta\nrollout: 43\n") +
                                entry(9, "rollout: 0\n");
    Configure("");
    EXPECT_EQ(listed(catalog), (std::vector<int>{9, 1, 3, 4}));
    ASSERT_TRUE(key.SetString("Channel", "BETA"));
    Configure("");
    EXPECT_EQ(engine.channel, "BETA");
    EXPECT_EQ(listed(catalog), (std::vector<int>{9, 1, 3, 4, 7, 8}));
    engine.channel = "stable";   // a front end's choice for one run
    EXPECT_EQ(listed(catalog), (std::vector<int>{9, 1, 3, 4}));
}

}   // namespace
