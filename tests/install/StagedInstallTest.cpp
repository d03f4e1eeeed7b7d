// Tests of staged installs and their journal: files put in place together, put back on any
// failure, and finished or undone by the next run after a crash at any step.
#include "chunkfile/ChunkFileWriter.h"
#include "chunkfile/TagId.h"
#include "installer/HashCache.h"
#include "installer/Journal.h"
#include "installer/StagedInstall.h"
#include "platform/EventLog.h"
#include "platform/FileRetry.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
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
        ASSERT_TRUE(staged.AddDestination(game) == SYS_EXISTS);
        for (const char* name : {"a.txt", "sub/b.txt", "new/deep/c.txt"}) {
            std::string path = staged.StagePath(game + name);
            ASSERT_FALSE(path.empty()) << name;
            WriteFileBytes(path, after[name]);
        }
    }

    // The game as it was before the update, and a journal of update 7 into it.
    Journal FreshGame() {
        fs::remove_all(game);
        fs::create_directories(game + "sub");
        for (const auto& f : before)
            if (f.second != "<folder>") WriteFileBytes(game + f.first, f.second);
        Journal j;
        j.id = 7;
        j.destinations = {game};
        return j;
    }

    std::string game, journal;
    const std::string key = FreshJournalKey();
    std::map<std::string, std::string> before, after;
};

}   // namespace

TEST_F(StagedInstallTest, NothingChangesUntilPutInPlaceAndRollBackRestoresAll) {
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "roll back");
        fs::remove_all(game);
        fs::create_directories(game + "sub");
        for (const auto& f : before)
            if (f.second != "<folder>") WriteFileBytes(game + f.first, f.second);
        {
            StagedInstall staged(journal, key, 7, 0);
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
        StagedInstall staged(journal, key, 7, 0);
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
            Journal j = FreshGame();
            j.recordedBefore = 1;   // an older entry of the same id does not count
            fs::create_directories(game + "new/deep");
            j.folders = {game + "new", game + "new/deep"};
            for (const char* name : names) {
                StagedFile f{game + name, game + name + ".new-00000001", game + name + ".old-00000001", "",
                             fs::exists(game + name)};
                WriteFileBytes(f.staged, after[name]);
                j.files.push_back(f);
            }
            ASSERT_TRUE(WriteJournal(journal, j, key));
            int left = done;
            for (const StagedFile& f : j.files) {
                if (f.replaces && left-- > 0) fs::rename(f.target, f.aside);
                if (left-- > 0) fs::rename(f.staged, f.target);
            }
            int asked = 0;
            JournalOutcome outcome = RecoverJournal(journal, key, [&](int32_t id) {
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
    j.destinations = {game};
    j.folders = {game + "new"};
    j.files.push_back({game + "a.txt", game + "a.txt.new-00000001", "", "", false});
    j.files.push_back({game + "new/moved.bin", game + "new/moved.bin.new-00000001", "", payload, false});
    std::string text = JournalSeal(key).Sealed(JournalHeader(j) + JournalFolderLine(j.folders[0]) +
                                               JournalFileLine(j.files[0]) + JournalFileLine(j.files[1]) +
                                               JournalFileLine({game + "a", game + "keep.txt", "", "", false}));
    text.pop_back();   // the last line lost its end: keep.txt must not be taken for a staged file
    fs::create_directories(game + "new");
    WriteFileBytes(game + "a.txt.new-00000001", "new a");
    fs::rename(payload, game + "new/moved.bin.new-00000001");
    WriteFileBytes(journal, text);
    WriteFileBytes(journal + ".tmp", "the journal with its end line, cut short before its rename");
    EXPECT_EQ(RecoverJournal(journal, key, [](int32_t) { return 5; }), JOURNAL_UNDONE);
    EXPECT_EQ(FolderSnapshot(game), before);
    EXPECT_EQ(ReadFileBytes(payload), "payload");
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(journal + ".tmp"));
}

// Many staged in one call (as the unzip does): every line is in the journal before a file is
// written, so a kill then leaves a journal that takes back all of them.
TEST_F(StagedInstallTest, FilesStagedTogetherAreInTheJournalBeforeTheyAreWritten) {
    StagedInstall staged(journal, key, 7, 0);
    ASSERT_TRUE(staged.AddDestination(game) == SYS_EXISTS);
    std::vector<std::string> names =
            staged.StagePaths({game + "a.txt", game + "sub/b.txt", game + "new/deep/c.txt", game + "a.txt"});
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[3], names[0]);
    Journal seen;
    ASSERT_TRUE(ReadJournal(journal, seen, key));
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
    EXPECT_EQ(RecoverJournal(killed, key, [](int32_t) { return 0; }), JOURNAL_UNDONE);
    EXPECT_EQ(FolderSnapshot(game), before);
}

// Thousands of files, as a large archive stages them: each asked for again keeps its name, the
// journal with its end line (more than a megabyte of lines) names every one in order, and undo
// takes every one back.
TEST_F(StagedInstallTest, ThousandsOfFilesKeepTheirNamesThroughTheJournalAndUndo) {
    std::vector<std::string> targets;
    for (int i = 0; i < 5000; ++i)
        targets.push_back(game + "many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt");
    targets.push_back(game + "a.txt");   // replaces an old file
    StagedInstall staged(journal, key, 7, 0);
    ASSERT_TRUE(staged.AddDestination(game) == SYS_EXISTS);
    std::vector<std::string> names = staged.StagePaths({targets.begin(), targets.begin() + 1500});
    for (const std::string& n : staged.StagePaths({targets.begin() + 1500, targets.end()})) names.push_back(n);
    ASSERT_EQ(names.size(), targets.size());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        ASSERT_EQ(staged.StagePath(targets[i]), names[i]) << targets[i];
        WriteFileBytes(names[i], "new " + std::to_string(i));
    }
    ASSERT_TRUE(staged.PutInPlace());
    Journal seen;
    ASSERT_TRUE(ReadJournal(journal, seen, key));
    EXPECT_TRUE(seen.placing);
    EXPECT_GT(fs::file_size(journal), 1u << 20);
    ASSERT_EQ(seen.files.size(), targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
        ASSERT_EQ(seen.files[i].target, targets[i]);
        ASSERT_EQ(seen.files[i].staged, names[i]);
        ASSERT_EQ(ReadFileBytes(targets[i]), "new " + std::to_string(i));
    }
    ASSERT_TRUE(seen.files.back().replaces);
    EXPECT_EQ(ReadFileBytes(seen.files.back().aside), "old a");
    staged.RollBack();
    EXPECT_EQ(FolderSnapshot(game), before);
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(StagedInstallTest, AJournalThatCannotBeActedOnIsKept) {
    Journal j;
    j.id = 3;
    j.destinations = {game};
    j.files.push_back({game + "a.txt", game + "a.txt.new-00000001", game + "a.txt.old-00000001", "", true});
    WriteFileBytes(game + "a.txt.new-00000001", "new a");
    ASSERT_TRUE(WriteJournal(journal, j, key));
    std::string whole = ReadFileBytes(journal);
    struct Case {
        const char* what;
        std::string text;
        int recorded;
    } cases[] = {
            {"not a journal", "something else\n", 0},
            {"a line it does not know", JournalSeal(key).Sealed(JournalHeader(j) + "move\tx\ty\n"), 0},
            {"store unreadable", whole, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(journal, c.text);
        EXPECT_EQ(RecoverJournal(journal, key, [&](int32_t) { return c.recorded; }), JOURNAL_KEPT);
        EXPECT_EQ(ReadFileBytes(journal), c.text);
        EXPECT_EQ(ReadFileBytes(game + "a.txt"), "old a");
        EXPECT_TRUE(fs::exists(game + "a.txt.new-00000001"));
    }
    fs::remove(journal);
    EXPECT_EQ(RecoverJournal(journal, key, [](int32_t) { return 0; }), JOURNAL_NONE);
}

// A journal that this updater did not write (no codes, an older updater's, codes under another
// key) or that names what no update makes is refused whole: nothing it names changes, it stays,
// and the log says so once. Each would do harm if acted on.
TEST_F(StagedInstallTest, AJournalNotBoundToTheUpdaterOrActingOutsideItsUpdateIsRefused) {
    const std::string other = dir.File("root-only/");   // stands for a folder the player cannot write
    fs::create_directories(other + "empty");
    WriteFileBytes(other + "system.cfg", "system");
    WriteFileBytes(dir.File("dl/mine.txt"), "the player's");
    auto journalOf = [&](std::vector<std::string> folders, std::vector<StagedFile> files, bool placing) {
        Journal j;
        j.id = 4;
        j.destinations = {game};
        j.folders = folders;
        j.files = files;
        std::string lines = JournalHeader(j);
        for (const std::string& f : folders) lines += JournalFolderLine(f);
        for (const StagedFile& f : files) lines += JournalFileLine(f);
        return placing ? lines + "end\n" : lines;
    };
    // Undone (not recorded) or finished (recorded), each of these would change a file it must not.
    const std::string deletes = journalOf({}, {{other + "x", other + "system.cfg", "", "", false}}, false);
    const std::string removesFolder = journalOf({other + "empty"}, {}, false);
    const std::string movesIn =
            journalOf({}, {{game + "a.txt", dir.File("dl/mine.txt"), "", other + "planted", false}}, false);
    const std::string replacesGame =
            journalOf({}, {{game + "a.txt", dir.File("dl/mine.txt"), game + "a.txt.old-00000001", "", true}}, true);
    const std::string wrongKey = FreshJournalKey();
    std::string older = replacesGame;
    older.replace(older.find("journal 2"), 9, "journal 1");
    struct Case {
        const char* what;
        std::string text;
        const char* logged;
    } cases[] = {
            {"no codes: deletes a file", deletes, "a code does not verify"},
            {"no codes: removes an empty folder", removesFolder, "a code does not verify"},
            {"an older updater's", older, "a code does not verify"},
            {"another key: moves the player's file in", JournalSeal(wrongKey).Sealed(movesIn),
             "a code does not verify"},
            {"another key: replaces a game file", JournalSeal(wrongKey).Sealed(replacesGame), "a code does not verify"},
            {"sealed: deletes a file outside", JournalSeal(key).Sealed(deletes), "is outside"},
            {"sealed: removes a folder outside", JournalSeal(key).Sealed(removesFolder), "is outside"},
            {"sealed: stages from a name it never makes", JournalSeal(key).Sealed(movesIn), "no staged name"},
            {"sealed: replaces with a name it never makes", JournalSeal(key).Sealed(replacesGame), "no staged name"},
            {"sealed: climbs out of the destination",
             JournalSeal(key).Sealed(journalOf(
                     {},
                     {{game + "../root-only/system.cfg", game + "../root-only/system.cfg.new-00000001", "", "", false}},
                     false)),
             "is outside"},
            {"sealed: a link leading out of the destination",
             JournalSeal(key).Sealed(journalOf(
                     {}, {{game + "l.so", game + "l.so.new-00000001", "", "", false, "../root-only/system.cfg"}},
                     true)),
             "leads outside"},
            {"sealed: an absolute link",
             JournalSeal(key).Sealed(journalOf(
                     {}, {{game + "l.so", game + "l.so.new-00000001", "", "", false, "/etc/hostname"}}, true)),
             "leads outside"},
            {"sealed: an aside it never makes",
             JournalSeal(key).Sealed(journalOf(
                     {}, {{game + "a.txt", game + "a.txt.new-00000001", other + "system.cfg", "", true}}, true)),
             "no name kept aside"},
    };
    WriteFileBytes(game + "a.txt.new-00000001", "new a");
    WriteFileBytes(other + "root-only/system.cfg.new-00000001", "staged");
    const auto gameBefore = FolderSnapshot(game), otherBefore = FolderSnapshot(other);
    const std::string log = dir.File("events.log");
    ASSERT_TRUE(SetEventLog(log));
    for (const Case& c : cases) {
        for (int recorded : {0, 5}) {
            SCOPED_TRACE(std::string(c.what) + (recorded ? ", recorded" : ", not recorded"));
            WriteFileBytes(journal, c.text);
            WriteFileBytes(log, "");
            EXPECT_EQ(RecoverJournal(journal, key, [&](int32_t) { return recorded; }), JOURNAL_KEPT);
            EXPECT_EQ(ReadFileBytes(journal), c.text);
            EXPECT_EQ(FolderSnapshot(game), gameBefore);
            EXPECT_EQ(FolderSnapshot(other), otherBefore);
            EXPECT_EQ(ReadFileBytes(dir.File("dl/mine.txt")), "the player's");
            const std::string said = ReadFileBytes(log);
            EXPECT_NE(said.find(c.logged), std::string::npos) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << "logged once: " << said;
        }
    }
    SetEventLog(std::string());
    // Without a key kept anywhere, even the updater's own journal is not acted on.
    WriteFileBytes(journal, JournalSeal(key).Sealed(journalOf(
                                    {}, {{game + "a.txt", game + "a.txt.new-00000001", "", "", false}}, false)));
    EXPECT_EQ(RecoverJournal(journal, std::string(), [](int32_t) { return 0; }), JOURNAL_KEPT);
    EXPECT_EQ(RecoverJournal(journal, key, [](int32_t) { return 0; }), JOURNAL_UNDONE);
    EXPECT_FALSE(fs::exists(game + "a.txt.new-00000001"));
}

// Links are staged, journalled and put in place as files are, after the files staged before
// them; one leading out of the destinations is never made. A crash at any rename is finished or
// undone by the journal: the old file a link replaced comes back, and links made go.
TEST_F(StagedInstallTest, LinksAreStagedAndRecoveredAsFilesAre) {
    if (SymbolicLinksAreCopied()) GTEST_SKIP() << "links are written as copies here";
    {
        StagedInstall staged(journal, key, 7, 0);
        ASSERT_TRUE(staged.AddDestination(game) == SYS_EXISTS);
        std::string lib = staged.StagePath(game + "lib/libfoo.so.0");
        ASSERT_FALSE(lib.empty());
        WriteFileBytes(lib, "library");
        EXPECT_TRUE(staged.StageLink(game + "lib/libfoo.so", "libfoo.so.0"));
        EXPECT_TRUE(staged.StageLink(game + "a.txt", "lib/libfoo.so"));   // replaces a file
        EXPECT_FALSE(staged.StageLink(game + "sub/out.so", "../../outside"));
        EXPECT_FALSE(staged.StageLink(game + "abs.so", "/etc/hostname"));
        EXPECT_NE(ReadFileBytes(journal).find("link\t0\t" + game + "lib/libfoo.so\t"), std::string::npos);
        EXPECT_EQ(ReadFileBytes(game + "a.txt"), "old a");
        ASSERT_TRUE(staged.PutInPlace());
        staged.Commit();
    }
    EXPECT_EQ(fs::read_symlink(game + "a.txt"), "lib/libfoo.so");
    EXPECT_EQ(fs::read_symlink(game + "lib/libfoo.so"), "libfoo.so.0");
    EXPECT_EQ(ReadFileBytes(game + "a.txt"), "library");
    EXPECT_FALSE(fs::exists(game + "sub/out.so") || fs::is_symlink(game + "sub/out.so"));
    EXPECT_FALSE(fs::exists(journal));

    for (int done = 0; done <= 5; ++done) {
        for (bool recorded : {false, true}) {
            SCOPED_TRACE(std::to_string(done) + (recorded ? " renames, recorded" : " renames, not recorded"));
            Journal j = FreshGame();
            j.files = {{game + "c.txt", game + "c.txt.new-00000001", "", "", false},
                       {game + "a.txt", game + "a.txt.new-00000001", game + "a.txt.old-00000001", "", true, "c.txt"},
                       {game + "sub/l.so", game + "sub/l.so.new-00000001", "", "", false, "../a.txt"}};
            WriteFileBytes(j.files[0].staged, "new c");
            fs::create_symlink("c.txt", j.files[1].staged);
            fs::create_symlink("../a.txt", j.files[2].staged);
            ASSERT_TRUE(WriteJournal(journal, j, key));
            int left = done;
            for (const StagedFile& f : j.files) {
                if (f.replaces && left-- > 0) fs::rename(f.target, f.aside);
                if (left-- > 0) fs::rename(f.staged, f.target);
            }
            EXPECT_EQ(RecoverJournal(journal, key, [&](int32_t) { return recorded ? 1 : 0; }),
                      recorded ? JOURNAL_FINISHED : JOURNAL_UNDONE);
            auto expected = before;
            if (recorded) expected["c.txt"] = expected["a.txt"] = expected["sub/l.so"] = "new c";
            // By the links' own names (FolderSnapshot's names are where they lead).
            std::map<std::string, std::string> found;
            for (const auto& e : fs::recursive_directory_iterator(game))
                found[e.path().lexically_relative(game).generic_string()] =
                        e.is_directory() ? "<folder>" : ReadFileBytes(e.path().string());
            EXPECT_EQ(found, expected);
            EXPECT_EQ(fs::is_symlink(game + "a.txt"), recorded);
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(game + "sub/l.so")), recorded);
            EXPECT_FALSE(fs::exists(journal));
        }
    }
}

// An install stages and makes nothing outside the folders it named as its destinations.
TEST_F(StagedInstallTest, NothingIsStagedOutsideTheDestinations) {
    StagedInstall staged(journal, key, 7, 0);
    EXPECT_TRUE(staged.StagePath(game + "a.txt").empty());   // no destination named yet
    ASSERT_TRUE(staged.AddDestination(game + "sub") == SYS_EXISTS);
    EXPECT_FALSE(staged.StagePath(game + "sub/b.txt").empty());
    EXPECT_TRUE(staged.StagePath(game + "a.txt").empty());
    EXPECT_TRUE(staged.StagePath(game + "sub/../a.txt").empty());
    EXPECT_FALSE(staged.MakeFolders(game + "elsewhere"));
    EXPECT_FALSE(fs::exists(game + "elsewhere"));
    // A destination that is missing names the outermost folder the update makes for it.
    ASSERT_TRUE(staged.AddDestination(dir.File("made/deep/")));
    Journal seen;
    ASSERT_TRUE(ReadJournal(journal, seen, key));
    EXPECT_EQ(seen.destinations, (std::vector<std::string>{game + "sub", dir.File("made")}));
    EXPECT_EQ(seen.folders, (std::vector<std::string>{dir.File("made"), dir.File("made/deep")}));
}

// Tried again only while the file is in use, up to the one bound; every other answer is final.
TEST(FileRetryRule, OnlyInUseIsTriedAgain) {
    struct Row {
        const char* what;
        std::vector<SysFailure> answers;   // what the operation answers, try by try; the last repeats
        int tries;
        SysFailure result;
    } rows[] = {
            {"success", {SYS_OK}, 1, SYS_OK},
            {"not found", {SYS_NOT_FOUND}, 1, SYS_NOT_FOUND},
            {"access denied and the like", {SYS_OTHER}, 1, SYS_OTHER},
            {"cannot be made", {SYS_CANNOT_MAKE}, 1, SYS_CANNOT_MAKE},
            {"exists", {SYS_EXISTS}, 1, SYS_EXISTS},
            {"in use, then let go", {SYS_IN_USE, SYS_IN_USE, SYS_OK}, 3, SYS_OK},
            {"in use, then gone", {SYS_IN_USE, SYS_NOT_FOUND}, 2, SYS_NOT_FOUND},
            {"in use for good", {SYS_IN_USE}, IN_USE_RETRIES + 1, SYS_IN_USE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int tries = 0;
        SysResult last = RetryWhileInUse([&] {
            SysFailure answer = row.answers[std::min<size_t>(tries++, row.answers.size() - 1)];
            return answer == SYS_OK ? SysResult()
                                    : SysResult::Refused(answer, "move", "a", "try " + std::to_string(tries));
        });
        EXPECT_EQ(tries, row.tries);
        EXPECT_EQ(last.Failure(), row.result);
        if (!last) {
            EXPECT_NE(last.Text().find("try " + std::to_string(tries)), std::string::npos) << last.Text();
        }
    }
}

// A file another program holds open for a moment moves, or is replaced, once it is let go
// (Windows refuses the move of a held file with a sharing violation and the replace of a held
// target with access denied, which the platform tells apart from a read-only file); elsewhere
// both happen at once.
TEST_F(StagedInstallTest, AMoveOrReplaceWaitsForAFileInUse) {
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace a held target" : "move a held file");
        const std::string from = dir.File(replace ? "dl/new" : "dl/held"), to = game + (replace ? "replaced" : "moved");
        WriteFileBytes(from, "new");
        if (replace) WriteFileBytes(to, "old");
        std::FILE* held = std::fopen((replace ? to : from).c_str(), "rb");
        ASSERT_NE(held, nullptr);
        std::thread release([held] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::fclose(held);
        });
        SysResult moved = replace ? RenamePatiently(from, to) : MovePatiently(from, to);
        release.join();
        EXPECT_TRUE(moved) << moved.Text();
        EXPECT_EQ(ReadFileBytes(to), "new");
        EXPECT_FALSE(fs::exists(from));
    }
}

// What someone else put at the journal's name is read only when it is a small file of its own:
// a link (to a device that never ends, or to a journal that would act) and a journal past the
// bound are refused at once, logged and left alone, and nothing they name is touched.
TEST_F(StagedInstallTest, AJournalThatIsNoSmallFileOfItsOwnIsRefusedAndKept) {
    Journal j;
    j.id = 3;
    j.destinations = {game};
    j.files.push_back({game + "a.txt", game + "a.txt.new-00000001", "", "", false});
    WriteFileBytes(game + "a.txt.new-00000001", "new a");
    std::string acting = dir.File("elsewhere.journal");
    ASSERT_TRUE(WriteJournal(acting, j, key));   // undone, it would remove a.txt.new-00000001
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
            {"link to a device",
             [&] {
                 std::error_code error;
                 fs::create_symlink("/dev/zero", journal, error);
                 return !error && fs::exists("/dev/zero");
             },
             "is not a plain file"},
            {"link to a journal",
             [&] {
                 std::error_code error;
                 fs::create_symlink(acting, journal, error);
                 return !error;
             },
             "is not a plain file"},
            {"100 MiB",
             [&] {
                 WriteFileBytes(journal, big);
                 return true;
             },
             "holds more than 64 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(journal);
        if (!c.plant()) continue;   // no symbolic links here (Windows without the right to make them)
        WriteFileBytes(log, "");
        EXPECT_EQ(RecoverJournal(journal, key, [](int32_t) { return 0; }), JOURNAL_KEPT);
        EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));
        EXPECT_EQ(ReadFileBytes(game + "a.txt.new-00000001"), "new a");
        EXPECT_EQ(ReadFileBytes(acting), whole);
        EXPECT_NE(ReadFileBytes(log).find(c.logged), std::string::npos) << ReadFileBytes(log);
    }
    EXPECT_EQ(fs::file_size(journal), big.size());
    SetEventLog(std::string());
}

// The journal of an update of 70,000 files is read back and acted on (one of today's archives
// can hold that many), and a journal past what the next run could read is never written.
TEST_F(StagedInstallTest, AJournalOfManyFilesIsReadBackAndOneTooLongIsNotWritten) {
    Journal j;
    j.id = 3;
    j.destinations = {game};
    for (int i = 0; i < 70000; ++i) {
        std::string target = game + "many/dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt";
        j.files.push_back({target, target + ".new-0000abcd", "", "", false});
    }
    j.files.push_back({game + "a.txt", game + "a.txt.new-00000001", game + "a.txt.old-00000001", "", true});
    WriteFileBytes(game + "a.txt.new-00000001", "new a");
    ASSERT_TRUE(WriteJournal(journal, j, key));
    EXPECT_GT(fs::file_size(journal), 8u << 20);
    EXPECT_EQ(RecoverJournal(journal, key, [](int32_t) { return 0; }), JOURNAL_UNDONE);
    EXPECT_FALSE(fs::exists(game + "a.txt.new-00000001"));
    EXPECT_EQ(FolderSnapshot(game), before);
    EXPECT_FALSE(fs::exists(journal));

    const std::string longName(4000, 'x');
    j.files.resize(6000);   // some 72 MB of lines
    for (StagedFile& f : j.files) f.target = f.staged = f.aside = game + longName;
    SysResult written = WriteJournal(journal, j, key);
    EXPECT_FALSE(written);
    EXPECT_NE(written.Text().find("too many files"), std::string::npos) << written.Text();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(fs::exists(journal + ".tmp"));
}

#ifndef _WIN32
// Every file written under a fixed temporary name (the digest cache in the download folder, the
// journal, a package being written) is made new there: a link planted at the name, to a file or
// to where one could be made, is replaced and its target never written.
TEST_F(StagedInstallTest, LinksAtTemporaryNamesAreNeverWrittenThrough) {
    const std::string cache = dir.File("dl/MoxUpdater-sha256.cache"), package = dir.File("dl/made.upd");
    struct Case {
        const char* what;
        std::string temporary;
        std::function<bool()> write;
        std::string written;
    } cases[] = {
            {"digest cache", cache + ".tmp",
             [&] {
                 HashCache hashes(cache);
                 std::string hex;
                 uint64_t bytes = 0;
                 if (!hashes.Sha256(game + "a.txt", hex, bytes)) return false;
                 hashes.Save();
                 return true;
             },
             cache},
            {"whole journal", journal + ".tmp",
             [&] {
                 Journal j;
                 j.id = 7;
                 j.destinations = {game};
                 return static_cast<bool>(WriteJournal(journal, j, key));
             },
             journal},
            {"journal header", journal + ".tmp",
             [&] {
                 StagedInstall staged(journal, key, 7, 0);
                 bool made = staged.AddDestination(game) == SYS_EXISTS && !staged.StagePath(game + "a.txt").empty() &&
                             fs::is_regular_file(fs::symlink_status(journal));
                 staged.RollBack();   // which removes the journal
                 return made;
             },
             ""},
            {"package", package + ".tmp",
             [&] {
                 ChunkFileWriter writer;
                 if (!writer.Open(package.c_str(), UPDATEFILE)) return false;
                 writer.WriteString(UPDATE_NAME, "made");
                 return writer.Close();
             },
             package},
    };
    for (Case& c : cases) {
        for (bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling link" : ", link to a file"));
            const std::string target = dir.File(dangling ? "nowhere" : "private");
            if (!dangling) WriteFileBytes(target, "root's own");
            if (!c.written.empty()) fs::remove(c.written);
            fs::create_symlink(target, c.temporary);
            EXPECT_TRUE(c.write());
            if (!c.written.empty()) EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.written))) << c.written;
            if (dangling)
                EXPECT_FALSE(fs::exists(target));
            else
                EXPECT_EQ(ReadFileBytes(target), "root's own");
            fs::remove(c.temporary);
            fs::remove(journal);
        }
    }
}
#endif
