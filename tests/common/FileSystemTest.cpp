// Tests of the file system service: folders, searches, moves, file times, execute permission.
#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

namespace {

// Exercises the file system functions on real files in a temporary folder and checks both their
// answers and what is left on disk. Backslashed respells a path with backslashes, so that calls
// can show that both separators are accepted. Names picks the files or the folders out of a search
// result for comparison with a literal list. The tests append names directly to dir.Path(), which
// therefore has to end in a separator.
std::string Backslashed(std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

// Sorted, because the expected lists are in alphabetical order and the comparison must not depend
// on the order in which the search finds entries.
std::vector<std::string> Names(const std::vector<FileMatch>& found, bool directories) {
    std::vector<std::string> names;
    for (const FileMatch& m : found)
        if (m.isDirectory == directories) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    return names;
}

using Strings = std::vector<std::string>;

}   // namespace

class FileSystem : public TempDirTest {};

TEST_F(FileSystem, MakeDirectoryAnswersWhatHappened) {
    std::string root = dir.Path();
    EXPECT_EQ(SYS_OK, MakeDirectory(root + "one").Failure());
    EXPECT_EQ(SYS_EXISTS, MakeDirectory(root + "one").Failure());
    EXPECT_EQ(SYS_EXISTS, MakeDirectory(root + "one/").Failure());
    // A trailing separator is accepted in either spelling.
    EXPECT_EQ(SYS_OK, MakeDirectory(Backslashed(root + "one/two\\")).Failure());
    EXPECT_TRUE(PathMatchesAnything(root + "one/two"));
    // Only the last component is made; a missing parent is a failure and is not created on the
    // way.
    EXPECT_EQ(SYS_NOT_FOUND, MakeDirectory(root + "missing/three").Failure());
    WriteFileBytes(root + "file", "x");
    // A file that holds the name counts as existing too, so SYS_EXISTS alone does not promise a
    // folder.
    EXPECT_EQ(SYS_EXISTS, MakeDirectory(root + "file").Failure());
}

TEST_F(FileSystem, FindFilesMatchesWildcardsInTheLastComponent) {
    std::string root = dir.Path();
    for (const char* name : {"a.upd", "b.upd", "c.txt", "ab.upd.bak", "noext"}) WriteFileBytes(root + name, "x");
    ASSERT_TRUE(MakeDirectory(root + "sub.upd"));
    // Lies one level down, so the pattern *.upd would list it if the search went into subfolders.
    WriteFileBytes(root + "sub.upd/inner.upd", "x");

    // A question mark stands for exactly one character, so ?.upd leaves out sub.upd. The pattern
    // *.* also finds noext, which has no dot, as well as the entries for the folder itself and its
    // parent.
    struct Case {
        std::string pattern;
        Strings files;
        Strings folders;
    } cases[] = {
            {"*.upd", {"a.upd", "b.upd"}, {"sub.upd"}},
            {"?.upd", {"a.upd", "b.upd"}, {}},
            {"a*", {"a.upd", "ab.upd.bak"}, {}},
            {"*.*", {"a.upd", "ab.upd.bak", "b.upd", "c.txt", "noext"}, {".", "..", "sub.upd"}},
            {"c.txt", {"c.txt"}, {}},
            {"sub.upd", {}, {"sub.upd"}},
            {"sub.upd/*.upd", {"inner.upd"}, {}},
            {"*.zip", {}, {}},
            {"missing/*", {}, {}},
            {"missing.txt", {}, {}},
            {"sub.upd/", {}, {}},   // a trailing separator names no entry, as Windows' search has it
    };
    for (const Case& c : cases) {
        for (const std::string& pattern : {root + c.pattern, Backslashed(root + c.pattern)}) {
            SCOPED_TRACE(pattern);
            std::vector<FileMatch> found = FindFiles(pattern);
            EXPECT_EQ(c.files, Names(found, false));
            EXPECT_EQ(c.folders, Names(found, true));
            // PathMatchesAnything has to agree with the search: true exactly when FindFiles
            // returns at least one entry of either kind.
            EXPECT_EQ(!c.files.empty() || !c.folders.empty(), PathMatchesAnything(pattern));
        }
    }
    EXPECT_TRUE(FindFiles("").empty());
    EXPECT_FALSE(PathMatchesAnything(""));
}

TEST_F(FileSystem, RemoveAndMove) {
    std::string root = dir.Path();
    WriteFileBytes(root + "doomed", "x");
    EXPECT_TRUE(RemoveFile(Backslashed(root + "doomed")));
    EXPECT_FALSE(PathMatchesAnything(root + "doomed"));
    EXPECT_FALSE(RemoveFile(root + "doomed"));
    ASSERT_TRUE(MakeDirectory(root + "folder"));
    EXPECT_FALSE(RemoveFile(root + "folder"));   // files only
    EXPECT_TRUE(PathMatchesAnything(root + "folder"));

    WriteFileBytes(root + "payload", "content");
    EXPECT_TRUE(MoveFileTo(root + "payload", Backslashed(root + "folder/payload")));
    EXPECT_FALSE(PathMatchesAnything(root + "payload"));
    EXPECT_EQ("content", ReadFileBytes(root + "folder/payload"));

    // An existing target is not replaced; both files stay as they were.
    WriteFileBytes(root + "other", "other");
    EXPECT_FALSE(MoveFileTo(root + "other", root + "folder/payload"));
    EXPECT_EQ("other", ReadFileBytes(root + "other"));
    EXPECT_EQ("content", ReadFileBytes(root + "folder/payload"));
    EXPECT_FALSE(MoveFileTo(root + "missing", root + "target"));
    // The target's folder is not created for the move.
    EXPECT_FALSE(MoveFileTo(root + "other", root + "missing/target"));
}

// A failure names the operation, the path and the system's reason, and is sorted so that
// callers can tell a missing path from a taken name without knowing the system's codes.
TEST_F(FileSystem, FailuresSayWhatWhereAndWhy) {
    std::string root = dir.Path();
    WriteFileBytes(root + "file", "x");
    WriteFileBytes(root + "other", "y");
    ASSERT_TRUE(MakeDirectory(root + "folder"));
    // The operations run while the table is being filled, in row order. Each one fails and leaves
    // the files alone, so the later rows still find file, other and folder in place.
    struct Case {
        const char* what;
        SysResult result;
        SysFailure failure;
        std::string text;   // what the text starts with, up to the system's reason
    } cases[] = {
            {"move of a missing file", MoveFileTo(root + "missing", root + "target"), SYS_NOT_FOUND,
             "move " + root + "missing to " + root + "target: "},
            {"move into a file for a folder", MoveFileTo(root + "other", root + "file/target"), SYS_NOT_FOUND,
             "move " + root + "other to " + root + "file/target: "},
            {"move onto a file", MoveFileTo(root + "other", root + "file"), SYS_EXISTS,
             "move " + root + "other to " + root + "file: "},
            {"folder below a file", MakeDirectory(root + "file/sub"), SYS_NOT_FOUND,
             "make folder " + root + "file/sub: "},
            {"remove a missing file", RemoveFile(root + "missing"), SYS_NOT_FOUND, "remove " + root + "missing: "},
            {"remove a full folder", RemoveEmptyFolder(root), SYS_OTHER, "remove folder " + root},
            {"flush a missing file", FlushToDisk(root + "missing"), SYS_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.result);
        EXPECT_EQ(c.failure, c.result.Failure()) << c.result.Text();
        EXPECT_NE(0, c.result.Code());
        // A position of 0 means the text begins with the expected part. The empty string of the
        // flush row is found at 0 in whatever text there is, so that row leaves the wording open.
        EXPECT_EQ(0u, c.result.Text().find(c.text)) << c.result.Text();
        EXPECT_FALSE(c.result.Reason().empty());
        // The reason is the tail of the text, so a caller can show either the whole message or the
        // reason alone.
        EXPECT_EQ(c.result.Text().substr(c.result.Text().size() - c.result.Reason().size()), c.result.Reason());
    }
#ifndef _WIN32
    // A file in the place of a folder has its own system reason, yet it is sorted as SYS_NOT_FOUND
    // like a path that is missing.
    EXPECT_EQ("move " + root + "other to " + root + "file/target: Not a directory", cases[1].result.Text());
#endif
    EXPECT_TRUE(RemoveFile(root + "file"));
    // A success carries no text.
    EXPECT_EQ("", RemoveFile(root + "other").Text());
}

TEST_F(FileSystem, ReplacingRenameRegularFilesAndFreeSpace) {
    std::string root = dir.Path();
    WriteFileBytes(root + "old", "old");
    WriteFileBytes(root + "new", "new");
    // Unlike MoveFileTo, this replaces an existing target file.
    EXPECT_TRUE(RenameReplacing(root + "new", root + "old"));
    EXPECT_EQ("new", ReadFileBytes(root + "old"));
    EXPECT_FALSE(PathExists(root + "new"));
    // A move that cannot be made leaves both files as they were.
    WriteFileBytes(root + "new", "newer");
    EXPECT_FALSE(RenameReplacing(root + "new", root + "missing/old"));
    ASSERT_TRUE(MakeDirectory(root + "folder"));
    WriteFileBytes(root + "folder/inside", "x");
    // A folder with something in it is not replaced by a file.
    EXPECT_FALSE(RenameReplacing(root + "new", root + "folder"));
    EXPECT_EQ("newer", ReadFileBytes(root + "new"));
    EXPECT_EQ("new", ReadFileBytes(root + "old"));
    EXPECT_EQ("x", ReadFileBytes(root + "folder/inside"));

    EXPECT_TRUE(IsRegularFile(root + "old"));
    EXPECT_FALSE(IsRegularFile(root + "folder"));
    EXPECT_FALSE(IsRegularFile(root + "nothing"));
#ifdef _WIN32
    EXPECT_FALSE(IsRegularFile("NUL"));
#else
    // The path exists but is a device, so existence alone is not enough for IsRegularFile.
    EXPECT_FALSE(IsRegularFile("/dev/zero"));
#endif
    uint64_t free = 0;
    EXPECT_TRUE(FreeSpace(root, free));
    EXPECT_GT(free, 0u);
}

// Set by name, or on the file still open after its last write (as the unzip does): the time
// must hold once the file is closed.
TEST_F(FileSystem, DosTimesAreLocalTimeAndKeepTheAccessTime) {
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "open file" : "by name");
        std::string path = dir.File(open ? "stamped-open" : "stamped");
        WriteFileBytes(path, "x");
        // Both times are put far from the present, so an access time that was touched shows up in
        // the comparison below.
        struct utimbuf before = {1000000000, 1000000000};   // 2001-09-09, as access and write time
        ASSERT_EQ(0, utime(path.c_str(), &before));

        // The years 1980 and 2107 are the ends of the range, since the year is kept as 7 bits
        // counted from 1980. Seconds are stored halved, so only even ones such as 58 come back
        // unchanged.
        struct Case {
            int year, month, day, hour, minute, second;
        } cases[] = {{1980, 1, 1, 0, 0, 0},
                     {2003, 7, 15, 13, 45, 58},
                     {2024, 12, 31, 23, 59, 58},
                     {2107, 12, 31, 23, 59, 58}};
        int64_t previous = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.year);
            // For 2003-07-15 this gives 23 << 9 | 7 << 5 | 15 = 0x2EEF, and 13:45:58 below gives
            // 0x6DBD, together 0x2EEF6DBD. The unsigned type matters for 2107, whose date sets the
            // top bit once it is shifted up by 16.
            uint32_t date = uint32_t((c.year - 1980) << 9 | c.month << 5 | c.day);
            uint32_t clock = uint32_t(c.hour << 11 | c.minute << 5 | c.second / 2);
            if (open) {
                std::FILE* file = std::fopen(path.c_str(), "r+b");
                ASSERT_NE(file, nullptr);
                std::fputs("y", file);
                // Without the flush the byte would still sit in the buffer and be written by
                // fclose, which would put the current time over the one just set.
                ASSERT_EQ(0, std::fflush(file));
                EXPECT_TRUE(SetFileTimesFromDos(file, date << 16 | clock));
                ASSERT_EQ(0, std::fclose(file));
            } else {
                ASSERT_TRUE(SetFileTimesFromDos(Backslashed(path), date << 16 | clock));
            }
            struct tm local = {};
            local.tm_year = c.year - 1900;
            local.tm_mon = c.month - 1;
            local.tm_mday = c.day;
            local.tm_hour = c.hour;
            local.tm_min = c.minute;
            local.tm_sec = c.second;
            // Lets mktime work out whether daylight saving applied on that date in the local zone.
            local.tm_isdst = -1;
            time_t expected = mktime(&local);
            // The C library's stat may hold 32-bit times only: compare what fits.
            int64_t seconds = expected;
            // The year 2107 lies beyond 32-bit seconds, so for that row only the comparison of
            // ticks below applies.
            if (expected != time_t(-1) && seconds <= int64_t(0x7FFFFFFF)) {
                struct stat st;
                ASSERT_EQ(0, stat(path.c_str(), &st));
                EXPECT_EQ(expected, st.st_mtime);
                // Writing through the open file may touch the access time itself (Wine does).
                if (!open) {
                    EXPECT_EQ(before.actime, st.st_atime);
                }
            }
            int64_t ticks = 0;
            ASSERT_TRUE(GetLastWriteTime(path, ticks));
            // The rows run forward in time, so each write time has to be later than the one
            // before; this also covers the date that stat was not asked about.
            EXPECT_GT(ticks, previous);
            previous = ticks;
        }
    }
    EXPECT_FALSE(SetFileTimesFromDos(dir.File("missing"), 0x21000000));
    int64_t ticks = 0;
    EXPECT_FALSE(GetLastWriteTime(dir.File("missing"), ticks));
}

// A few paths go one by one, many together (a file system at once, or several threads): either
// way every one must be there, and one missing fails the whole flush.
TEST_F(FileSystem, FlushAllToDiskNeedsEveryPathThere) {
    std::string root = dir.Path();
    ASSERT_TRUE(MakeDirectory(root + "made"));
    // No files at all is a valid request and succeeds as long as the folder is there.
    for (size_t count : {size_t(0), size_t(3), size_t(40)}) {
        SCOPED_TRACE(std::to_string(count) + " files");
        Strings files;
        for (size_t i = 0; i < count; ++i) {
            // The count is part of the name, so each round has files of its own.
            files.push_back(root + "made/f" + std::to_string(count) + "-" + std::to_string(i));
            WriteFileBytes(files.back(), "data");
        }
        EXPECT_TRUE(FlushAllToDisk(files, {root + "made"}));
        Strings missingFile = files;
        missingFile.push_back(root + "made/never-written");
        EXPECT_FALSE(FlushAllToDisk(missingFile, {root + "made"}));
        // Folders are held to the same rule as files: here every file exists and one missing
        // folder fails the call.
        EXPECT_FALSE(FlushAllToDisk(files, {root + "made", root + "never-made"}));
    }
}

TEST_F(FileSystem, MakeExecutable) {
    std::string path = dir.File("tool");
    WriteFileBytes(path, "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(MakeExecutable(Backslashed(path)));
#ifndef _WIN32
    // Permission bits are looked at only outside Windows; there the owner's execute bit must be
    // set.
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(st.st_mode & S_IXUSR);
#endif
}
