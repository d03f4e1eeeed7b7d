// Selection: required updates come first, installed ones are not added, unticking follows dependants.
#include "tests/engine/EngineTestSupport.h"

#include <tuple>

namespace {

// Checks which records are selected, and in what order, after ticking and unticking. Records made
// by hand with AddRecord go into the engine's list, Select and Deselect work on them, and Selected
// turns the outcome into text for comparison. No package or server takes part; where a download
// matters, the test sets the engine's state itself.
class SelectionTest : public EngineTest {
protected:
    std::string Selected() const {
        std::string ids;
        // Ids are joined in selection order, as in "1,2,3"; an empty selection gives an empty
        // string.
        for (int i = 0; i < engine.selection.GetSize(); ++i)
            ids += (i ? "," : "") + std::to_string(engine.selection[i]->id);
        return ids;
    }
};

TEST_F(SelectionTest, TickingFollowsRequirements) {
    struct Case {
        const char* name;
        // id, status, requires
        std::vector<std::tuple<int, int, std::vector<int32_t>>> records;
        int ticked;
        bool result;
        // Can hold ids even when result is false, since requirements added before the failure stay
        // selected.
        std::string selection;
    } cases[] = {
            {"chain of three",
             {{1, STATUS_AVAILABLE, {}}, {2, STATUS_AVAILABLE, {1}}, {3, STATUS_AVAILABLE, {2}}},
             3,
             true,
             "1,2,3"},
            {"installed requirement is not added nor followed",
             {{1, STATUS_AVAILABLE, {}}, {2, STATUS_INSTALLED, {99}}, {3, STATUS_AVAILABLE, {2, 1}}},
             3,
             true,
             "1,3"},
            {"downloaded requirement is added",
             {{1, STATUS_DOWNLOADED, {}}, {3, STATUS_AVAILABLE, {1}}},
             3,
             true,
             "1,3"},
            {"missing requirement keeps what came before",
             {{1, STATUS_AVAILABLE, {}}, {3, STATUS_AVAILABLE, {1, 42}}},
             3,
             false,
             "1"},
            {"failed requirement", {{1, STATUS_FAILED, {}}, {3, STATUS_AVAILABLE, {1}}}, 3, false, ""},
            {"installed record clicked", {{1, STATUS_INSTALLED, {}}}, 1, false, ""},
            {"failed record clicked", {{1, STATUS_FAILED, {}}}, 1, false, ""},
            {"diamond",
             {{1, STATUS_AVAILABLE, {}},
              {2, STATUS_AVAILABLE, {1}},
              {3, STATUS_AVAILABLE, {1}},
              {4, STATUS_AVAILABLE, {2, 3}}},
             4,
             true,
             "1,2,3,4"},
            {"requires itself", {{1, STATUS_AVAILABLE, {1}}}, 1, false, ""},
            {"two require each other", {{1, STATUS_AVAILABLE, {2}}, {2, STATUS_AVAILABLE, {1}}}, 1, false, ""},
            {"cycle of three below a good requirement",
             {{5, STATUS_AVAILABLE, {}},
              {1, STATUS_AVAILABLE, {5, 2}},
              {2, STATUS_AVAILABLE, {3}},
              {3, STATUS_AVAILABLE, {1}}},
             1,
             false,
             "5"},
            {"cycle broken by an installed member",
             {{1, STATUS_AVAILABLE, {2}}, {2, STATUS_INSTALLED, {1}}},
             1,
             true,
             "1"},
    };
    // In the diamond, 4 leads to 2, which adds 1 and then itself; 3 finds 1 already there, so the
    // order is 1,2,3,4. In the cycle of three, 1 first adds 5, then 2 and 3 lead back to 1 and the
    // tick fails with 5 kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, because the selection points at the records deleted next.
        engine.selection.RemoveAll();
        // AddRecord made these with new, so they are deleted while the list still holds the
        // pointers. Left in the list, they would mix with the next case, which reuses the same
        // ids.
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        for (const auto& r : c.records) AddRecord(std::get<0>(r), std::get<1>(r), std::get<2>(r));
        EXPECT_EQ(engine.Select(engine.FindRecord(c.ticked), true), c.result);
        EXPECT_EQ(Selected(), c.selection);
        // Ticking again changes nothing.
        engine.Select(engine.FindRecord(c.ticked), true);
        // This holds for failed ticks too: a kept "1" must not become "1,1".
        EXPECT_EQ(Selected(), c.selection);
    }
}

TEST_F(SelectionTest, InstalledRecordSatisfiesOthers) {
    TUDRecord* installed = AddRecord(1, STATUS_INSTALLED);
    // With false the record is asked for as a requirement, which an installed one meets; with true
    // it counts as a click, which is refused. Neither adds it.
    EXPECT_TRUE(engine.Select(installed, false));
    EXPECT_FALSE(engine.Select(installed, true));
    EXPECT_FALSE(engine.IsSelected(installed));
}

TEST_F(SelectionTest, UntickingRemovesDependants) {
    struct Case {
        const char* name;
        int unticked;
        std::string selection;
    } cases[] = {
            {"first of the chain", 1, ""},
            {"middle of the chain", 2, "1"},
            {"last of the chain", 3, "1,2"},
            {"not selected", 4, "1,2,3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.selection.RemoveAll();
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        AddRecord(1, STATUS_AVAILABLE);
        AddRecord(2, STATUS_AVAILABLE, {1});
        AddRecord(3, STATUS_AVAILABLE, {2});
        AddRecord(4, STATUS_AVAILABLE);
        // Ticking 3 selects 1,2,3. Unticking 2 then also removes 3, which needs it, but keeps 1;
        // unticking 4, which was never selected, changes nothing.
        ASSERT_TRUE(engine.Select(engine.FindRecord(3), true));
        engine.Deselect(engine.FindRecord(c.unticked));
        EXPECT_EQ(Selected(), c.selection);
    }
}

TEST_F(SelectionTest, RecordBeingDownloadedStaysSelected) {
    AddRecord(1, STATUS_AVAILABLE);
    AddRecord(2, STATUS_AVAILABLE, {1});
    AddRecord(3, STATUS_AVAILABLE);
    engine.Select(engine.FindRecord(2), true);
    engine.Select(engine.FindRecord(3), true);
    // Set by hand, with no download running: record 1, first in the selection, now counts as the
    // one being fetched.
    engine.state = ENGINE_FETCHING_UPDATE;
    // The whole call has no effect, so 2, which needs 1, stays as well.
    engine.Deselect(engine.FindRecord(1));
    EXPECT_EQ(Selected(), "1,2,3");
    engine.Deselect(engine.FindRecord(2));
    engine.Deselect(engine.FindRecord(3));
    EXPECT_EQ(Selected(), "1");
    // Once idle, the same call that was ignored above removes the record.
    engine.state = ENGINE_IDLE;
    engine.Deselect(engine.FindRecord(1));
    EXPECT_EQ(Selected(), "");
}

// After its install a record leaves the selection alone; what needs it stays picked.
TEST_F(SelectionTest, InstalledRecordLeavesDependantsSelected) {
    AddRecord(1, STATUS_AVAILABLE);
    AddRecord(2, STATUS_AVAILABLE, {1});
    engine.Select(engine.FindRecord(2), true);
    // The status must change before Deselect: were 1 still available, 2 would be removed along
    // with it.
    engine.FindRecord(1)->status = STATUS_INSTALLED;
    engine.Deselect(engine.FindRecord(1));
    EXPECT_EQ(Selected(), "2");
}

// Requirements can grow after ticking (a package lists its own); unticking must still end.
TEST_F(SelectionTest, UntickingEndsWhenRequirementsFormACycle) {
    AddRecord(1, STATUS_AVAILABLE);
    AddRecord(2, STATUS_AVAILABLE, {1});
    AddRecord(3, STATUS_AVAILABLE, {3});
    engine.Select(engine.FindRecord(2), true);
    // Added after the tick, as Select would refuse a cycle; 1 and 2 now need each other.
    engine.FindRecord(1)->requires.push_back(2);
    // Put in directly, because Select refuses a record that requires itself.
    engine.selection.Add(engine.FindRecord(3));
    // Goes from 1 to its dependant 2 and back to 1, and must stop there; 3 is no part of that
    // cycle and stays.
    engine.Deselect(engine.FindRecord(1));
    EXPECT_EQ(Selected(), "3");
    engine.Deselect(engine.FindRecord(3));
    EXPECT_EQ(Selected(), "");
}

}   // namespace
