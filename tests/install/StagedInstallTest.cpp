// Tests of staged installs and their journal: files put in place together, put back on any
// failure, and finished or undone by the next run after a crash at any step.
#include "installer/Journal.h"
#include "installer/StagedInstall.h"
#include "platform/EventLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {


class StagedInstallTest : public TempDirTest {
protected:
    StagedInstallTest() {
        game = dir.File("game/");
        fs::create_directories(game + "sub");
        fs::create_directories(dir.File("dl"));
        journal = dir.File("dl/test.journal");
        WriteFileBytes(game + "a.txt", "old a");
        WriteFileBytes(game + "sub/b.txt", "old b");
        WriteFileBytes(game + "keep.txt", "untouched");
        before = FolderSnapshot(game);
        after = before;
        after["a.txt"] = "new a";
        after["sub/b.txt"] = "new b";
        after["new"] = after["new/deep"] = "<folder>";
        after["new/deep/c.txt"] = "new c";
    }

    // The update's three files: two replace old ones, one lands in folders it makes.
    void Stage(StagedInstall& staged) {
        for (const char* name : {"a.txt", "sub/b.txt", "new/deep/c.txt"}) {
            std::string path = staged.StagePath(game + name);
            ASSERT_FALSE(path.empty()) << name;
            WriteFileBytes(path, after[name]);
        }
    }

    std::string game, journal;
    std::map<std::string, std::string> before, after;
};

}  // namespace

TEST_F(StagedInstallTest, NothingChangesUntilPutInPlaceAndRollBackRestoresAll) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "roll back");
        fs::remove_all(game);
        fs::create_directories(game + "sub");
        for (const auto& f : before)
            if (f.second != "<folder>") WriteFileBytes(game + f.first, f.second);
        {
            StagedInstall staged(journal, 7, 0);
            Stage(staged);
            EXPECT_EQ(staged.StagePath(game + "a.txt"), staged.StagePath(game + "a.txt"));
            // Beside the targets only: the old files are untouched.
            EXPECT_EQ(ReadFileBytes(game + "a.txt"), "old a");
            ASSERT_TRUE(staged.PutInPlace());
            EXPECT_TRUE(fs::exists(journal));
            EXPECT_EQ(ReadFileBytes(game + "sub/b.txt"), "new b");
            if (commit)
                staged.Commit();
            else
                staged.RollBack();
        }
        EXPECT_EQ(FolderSnapshot(game), commit ? after : before);
        EXPECT_FALSE(fs::exists(journal));
    }
}

// Dropped before it was put in place: the staged files and the folders made go; a moved
// payload goes back where it came from.
TEST_F(StagedInstallTest, AnInstallThatStopsEarlyLeavesNothing) {
    std::string payload = dir.File("dl/payload.bin");
    WriteFileBytes(payload, "payload");
    {
        StagedInstall staged(journal, 7, 0);
        Stage(staged);
        ASSERT_TRUE(staged.StageByMove(payload, game + "new/moved.bin"));
        EXPECT_FALSE(fs::exists(payload));
    }   // neither committed nor rolled back
    EXPECT_EQ(FolderSnapshot(game), before);
    EXPECT_EQ(ReadFileBytes(payload), "payload");
    EXPECT_FALSE(fs::exists(journal));
}

// A crash after any number of the renames: the next run finishes the update when the store
// has recorded it and undoes it when not, and the journal goes either way.
TEST_F(StagedInstallTest, RecoveryFinishesOrUndoesAfterACrashAtEveryStep) {
    const char* names[] = {"a.txt", "sub/b.txt", "new/deep/c.txt"};
    const int renames = 5;   // two for each replaced file, one for the new one
    for (int done = 0; done <= renames; ++done) {
        for (bool recorded : {false, true}) {
            SCOPED_TRACE(std::to_string(done) + (recorded ? " renames, recorded" : " renames, not recorded"));
            fs::remove_all(game);
            fs::create_directories(game + "sub");
            for (const auto& f : before)
                if (f.second != "<folder>") WriteFileBytes(game + f.first, f.second);
            Journal j;
            j.id = 7;
            j.recordedBefore = 1;   // an older entry of the same id does not count
            fs::create_directories(game + "new/deep");
            j.folders = {game + "new", game + "new/deep"};
            for (const char* name : names) {
                StagedFile f{game + name, game + name + ".new-1", game + name + ".old-1", "", fs::exists(game + name)};
                WriteFileBytes(f.staged, after[name]);
                j.files.push_back(f);
            }
            ASSERT_TRUE(WriteJournal(journal, j));
            int left = done;
            for (const StagedFile& f : j.files) {
                if (f.replaces && left-- > 0) fs::rename(f.target, f.aside);
                if (left-- > 0) fs::rename(f.staged, f.target);
            }
            int asked = 0;
            JournalOutcome outcome = RecoverJournal(journal, [&](int32_t id) {
                ++asked;
                EXPECT_EQ(id, 7);
                return recorded ? 2 : 1;
            });
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(outcome, recorded ? JOURNAL_FINISHED : JOURNAL_UNDONE);
            EXPECT_EQ(FolderSnapshot(game), recorded ? after : before);
            EXPECT_FALSE(fs::exists(journal));
        }
    }
}

// Killed while the files were still being written: the journal has no end line yet, and what
// it names goes. A line cut short names nothing for sure and is passed over.
TEST_F(StagedInstallTest, AJournalOfFilesStillBeingWrittenIsUndone) {
    std::string payload = dir.File("dl/payload.bin");
    WriteFileBytes(payload, "payload");
    Journal j;
    j.id = 3;
    j.folders = {game + "new"};
    j.files.push_back({game + "a.txt", game + "a.txt.new-1", game + "a.txt.old-1", "", false});
    j.files.push_back({game + "new/moved.bin", game + "new/moved.bin.new-1", game + "x", payload, false});
    std::string text = JournalHeader(j) + JournalFolderLine(j.folders[0]) + JournalFileLine(j.files[0]) +
                       JournalFileLine(j.files[1]) + JournalFileLine({game + "a", game + "keep.txt", "", "", false});
    text.pop_back();   // the last line lost its end: keep.txt must not be taken for a staged file
    fs::create_directories(game + "new");
    WriteFileBytes(game + "a.txt.new-1", "new a");
    fs::rename(payload, game + "new/moved.bin.new-1");
    WriteFileBytes(journal, text);
    EXPECT_EQ(RecoverJournal(journal, [](int32_t) { return 5; }), JOURNAL_UNDONE);
    EXPECT_EQ(FolderSnapshot(game), before);
    EXPECT_EQ(ReadFileBytes(payload), "payload");
    EXPECT_FALSE(fs::exists(journal));
}

// Many staged in one call (as the unzip does): every line is in the journal before a file is
// written, so a kill then leaves a journal that takes back all of them.
TEST_F(StagedInstallTest, FilesStagedTogetherAreInTheJournalBeforeTheyAreWritten) {
    StagedInstall staged(journal, 7, 0);
    std::vector<std::string> names =
        staged.StagePaths({game + "a.txt", game + "sub/b.txt", game + "new/deep/c.txt", game + "a.txt"});
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[3], names[0]);
    Journal seen;
    ASSERT_TRUE(ReadJournal(journal, seen));
    EXPECT_FALSE(seen.placing);
    ASSERT_EQ(seen.files.size(), 3u);
    EXPECT_EQ(seen.folders, (std::vector<std::string>{game + "new", game + "new/deep"}));
    const char* targets[] = {"a.txt", "sub/b.txt", "new/deep/c.txt"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(seen.files[i].target, game + targets[i]);
        EXPECT_EQ(seen.files[i].staged, names[i]);
        WriteFileBytes(names[i], after[targets[i]]);
    }
    // The journal as a kill would leave it, recovered while this install still holds its copy.
    const std::string killed = dir.File("dl/killed.journal");
    fs::copy_file(journal, killed);
    EXPECT_EQ(RecoverJournal(killed, [](int32_t) { return 0; }), JOURNAL_UNDONE);
    EXPECT_EQ(FolderSnapshot(game), before);
}

TEST_F(StagedInstallTest, AJournalThatCannotBeActedOnIsKept) {
    Journal j;
    j.id = 3;
    j.files.push_back({game + "a.txt", game + "a.txt.new-1", game + "a.txt.old-1", "", true});
    WriteFileBytes(game + "a.txt.new-1", "new a");
    ASSERT_TRUE(WriteJournal(journal, j));
    std::string whole = ReadFileBytes(journal);
    struct Case {
        const char* what;
        std::string text;
        int recorded;
    } cases[] = {
        {"not a journal", "something else\n", 0},
        {"a line it does not know", JournalHeader(j) + "move\tx\ty\n", 0},
        {"store unreadable", whole, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(journal, c.text);
        EXPECT_EQ(RecoverJournal(journal, [&](int32_t) { return c.recorded; }), JOURNAL_KEPT);
        EXPECT_EQ(ReadFileBytes(journal), c.text);
        EXPECT_EQ(ReadFileBytes(game + "a.txt"), "old a");
        EXPECT_TRUE(fs::exists(game + "a.txt.new-1"));
    }
    fs::remove(journal);
    EXPECT_EQ(RecoverJournal(journal, [](int32_t) { return 0; }), JOURNAL_NONE);
}

// A file another program holds open for a moment moves once it is let go (Windows refuses the
// rename meanwhile with a sharing violation, which is worth the wait); elsewhere it moves at once.
TEST_F(StagedInstallTest, AMoveWaitsForAFileInUse) {
    const std::string from = dir.File("dl/held"), to = game + "moved";
    WriteFileBytes(from, "held");
    std::FILE* held = std::fopen(from.c_str(), "rb");
    ASSERT_NE(held, nullptr);
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fclose(held);
    });
    SysResult moved = MovePatiently(from, to);
    release.join();
    EXPECT_TRUE(moved) << moved.Text();
    EXPECT_EQ(ReadFileBytes(to), "held");
    EXPECT_FALSE(fs::exists(from));
}

// What someone else put at the journal's name is read only when it is a small file of its own:
// a link (to a device that never ends, or to a journal that would act) and a journal past the
// bound are refused at once, logged and left alone, and nothing they name is touched.
TEST_F(StagedInstallTest, AJournalThatIsNoSmallFileOfItsOwnIsRefusedAndKept) {
    Journal j;
    j.id = 3;
    j.files.push_back({game + "a.txt", game + "a.txt.new-1", game + "a.txt.old-1", "", false});
    WriteFileBytes(game + "a.txt.new-1", "new a");
    std::string acting = dir.File("elsewhere.journal");
    ASSERT_TRUE(WriteJournal(acting, j));   // undone, it would remove a.txt.new-1
    std::string whole = ReadFileBytes(acting);
    std::string big = JournalHeader(j);
    const std::string filler = JournalFolderLine(game + "never-made");
    while (big.size() < (100u << 20)) big += filler;
    big += JournalFileLine(j.files[0]) + "end\n";
    std::string log = dir.File("events.log");
    ASSERT_TRUE(SetEventLog(log));
    struct Case {
        const char* what;
        std::function<bool()> plant;
        const char* logged;
    } cases[] = {
        {"link to a device", [&] {
             std::error_code error;
             fs::create_symlink("/dev/zero", journal, error);
             return !error && fs::exists("/dev/zero");
         }, "is not a plain file"},
        {"link to a journal", [&] {
             std::error_code error;
             fs::create_symlink(acting, journal, error);
             return !error;
         }, "is not a plain file"},
        {"100 MiB", [&] {
             WriteFileBytes(journal, big);
             return true;
         }, "holds more than 8 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(journal);
        if (!c.plant()) continue;   // no symbolic links here (Windows without the right to make them)
        WriteFileBytes(log, "");
        EXPECT_EQ(RecoverJournal(journal, [](int32_t) { return 0; }), JOURNAL_KEPT);
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
        EXPECT_EQ(ReadFileBytes(game + "a.txt.new-1"), "new a");
        EXPECT_EQ(ReadFileBytes(acting), whole);
        EXPECT_NE(ReadFileBytes(log).find(c.logged), std::string::npos) << ReadFileBytes(log);
    }
    EXPECT_EQ(fs::file_size(journal), big.size());
    SetEventLog(std::string());
}
