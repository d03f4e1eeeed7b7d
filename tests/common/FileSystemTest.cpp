// Tests of the file system service: folders, searches, moves, file times, execute permission.
#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>
#include <utime.h>

namespace {

std::string Backslashed(std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

std::vector<std::string> Names(const std::vector<FileMatch>& found, bool directories) {
    std::vector<std::string> names;
    for (const FileMatch& m : found)
        if (m.isDirectory == directories) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    return names;
}

using Strings = std::vector<std::string>;

}  // namespace

class FileSystem : public TempDirTest {};

TEST_F(FileSystem, MakeDirectoryAnswersWhatHappened) {
    std::string root = dir.Path();
    EXPECT_EQ(MAKEDIR_OK, MakeDirectory(root + "one"));
    EXPECT_EQ(MAKEDIR_EXISTS, MakeDirectory(root + "one"));
    EXPECT_EQ(MAKEDIR_EXISTS, MakeDirectory(root + "one/"));
    EXPECT_EQ(MAKEDIR_OK, MakeDirectory(Backslashed(root + "one/two\\")));
    EXPECT_TRUE(PathMatchesAnything(root + "one/two"));
    EXPECT_EQ(MAKEDIR_PATH_NOT_FOUND, MakeDirectory(root + "missing/three"));
    WriteFileBytes(root + "file", "x");
    EXPECT_EQ(MAKEDIR_EXISTS, MakeDirectory(root + "file"));
}

TEST_F(FileSystem, FindFilesMatchesWildcardsInTheLastComponent) {
    std::string root = dir.Path();
    for (const char* name : {"a.upd", "b.upd", "c.txt", "ab.upd.bak", "noext"}) WriteFileBytes(root + name, "x");
    ASSERT_EQ(MAKEDIR_OK, MakeDirectory(root + "sub.upd"));
    WriteFileBytes(root + "sub.upd/inner.upd", "x");

    struct Case { std::string pattern; Strings files; Strings folders; } cases[] = {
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
    ASSERT_EQ(MAKEDIR_OK, MakeDirectory(root + "folder"));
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
    EXPECT_FALSE(MoveFileTo(root + "other", root + "missing/target"));
}

TEST_F(FileSystem, ReplacingRenameRegularFilesAndFreeSpace) {
    std::string root = dir.Path();
    WriteFileBytes(root + "old", "old");
    WriteFileBytes(root + "new", "new");
    EXPECT_TRUE(RenameReplacing(root + "new", root + "old"));
    EXPECT_EQ("new", ReadFileBytes(root + "old"));
    EXPECT_FALSE(PathExists(root + "new"));
    // A move that cannot be made leaves both files as they were.
    WriteFileBytes(root + "new", "newer");
    EXPECT_FALSE(RenameReplacing(root + "new", root + "missing/old"));
    ASSERT_EQ(MAKEDIR_OK, MakeDirectory(root + "folder"));
    WriteFileBytes(root + "folder/inside", "x");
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
    EXPECT_FALSE(IsRegularFile("/dev/zero"));
#endif
    uint64_t free = 0;
    EXPECT_TRUE(FreeSpace(root, free));
    EXPECT_GT(free, 0u);
}

TEST_F(FileSystem, DosTimesAreLocalTimeAndKeepTheAccessTime) {
    std::string path = dir.File("stamped");
    WriteFileBytes(path, "x");
    struct utimbuf before = {1000000000, 1000000000};   // 2001-09-09, as access and write time
    ASSERT_EQ(0, utime(path.c_str(), &before));

    struct Case { int year, month, day, hour, minute, second; } cases[] = {
        {1980, 1, 1, 0, 0, 0}, {2003, 7, 15, 13, 45, 58}, {2024, 12, 31, 23, 59, 58}, {2107, 12, 31, 23, 59, 58}};
    int64_t previous = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        uint32_t date = uint32_t((c.year - 1980) << 9 | c.month << 5 | c.day);
        uint32_t clock = uint32_t(c.hour << 11 | c.minute << 5 | c.second / 2);
        ASSERT_TRUE(SetFileTimesFromDos(Backslashed(path), date << 16 | clock));
        struct tm local = {};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        local.tm_isdst = -1;
        time_t expected = mktime(&local);
        // The C library's stat may hold 32-bit times only: compare what fits.
        int64_t seconds = expected;
        if (expected != time_t(-1) && seconds <= int64_t(0x7FFFFFFF)) {
            struct stat st;
            ASSERT_EQ(0, stat(path.c_str(), &st));
            EXPECT_EQ(expected, st.st_mtime);
            EXPECT_EQ(before.actime, st.st_atime);
        }
        int64_t ticks = 0;
        ASSERT_TRUE(GetLastWriteTime(path, ticks));
        EXPECT_GT(ticks, previous);
        previous = ticks;
    }
    EXPECT_FALSE(SetFileTimesFromDos(dir.File("missing"), 0x21000000));
    int64_t ticks = 0;
    EXPECT_FALSE(GetLastWriteTime(dir.File("missing"), ticks));
}

TEST_F(FileSystem, MakeExecutable) {
    std::string path = dir.File("tool");
    WriteFileBytes(path, "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(MakeExecutable(Backslashed(path)));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(st.st_mode & S_IXUSR);
#endif
}

