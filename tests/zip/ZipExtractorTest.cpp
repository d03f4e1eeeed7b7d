// Tests of ZipExtractor over Info-ZIP archives and hand-made ones with hostile names.
#include "installer/Journal.h"
#include "installer/StagedInstall.h"
#include "installer/ZipExtractor.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"
#include "tests/zip/ZipWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <vector>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) { return MOX_TEST_SETTING(MOX_ZIP_FIXTURES) + name; }

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

time_t ModificationTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

unsigned FileMode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) : 0;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

// Every file below root, as paths relative to it with slashes.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            std::string p = e.path().lexically_relative(root).generic_string();
            files.insert(p);
        }
    return files;
}

// Sets the time zone that local times are read in (POSIX; Windows keeps its own) until Restore.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
#ifndef _WIN32
        if (!zone) return;
        const char* old = std::getenv("TZ");
        hadOld = old != nullptr;
        if (old) saved = old;
        setenv("TZ", zone, 1);
        tzset();
        active = true;
#endif
    }
    ~ScopedTimeZone() { Restore(); }
    void Restore() {
#ifndef _WIN32
        if (!active) return;
        if (hadOld)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        active = false;
#endif
    }

private:
    bool active = false;
    bool hadOld = false;
    std::string saved;
};

struct Outcome {
    bool opened;
    bool allWritten;
    std::string output;
};

Outcome Extract(const std::string& archive, const std::string& destination, StagedInstall* staging = nullptr) {
    ZipExtractor extractor;
    testing::internal::CaptureStdout();
    bool opened = extractor.Extract(MoxStr(archive), MoxStr(destination), staging);
    std::string output = testing::internal::GetCapturedStdout();
    return {opened, extractor.AllWritten(), output};
}

std::string Numbers(int last) {
    std::string s;
    for (int i = 1; i <= last; ++i) s += std::to_string(i) + "\n";
    return s;
}

}   // namespace

class ZipExtractorTest : public TempDirTest {};

// The same tree packed by the tools publishers use: each archive installs (staged and put in
// place as an update is) exactly as Info-ZIP unzip unpacks it, or is refused whole, by entry
// and method, with nothing written.
TEST_F(ZipExtractorTest, ArchivesOfRealToolsUnpackAsUnzipDoes) {
    struct Case {
        const char* archive;
        const char* refusal;   // part of the line that refuses it; null: it installs
        bool utcTimes;   // its times are UTC (extra fields), the same in every time zone
    } cases[] = {
            {"infozip.zip", nullptr, true},
            {"infozip-fz.zip", nullptr, true},   // Zip64
            {"infozip-y.zip", nullptr, true},   // link.sh -> run.sh: a link, or a copy on Windows
            {"infozip-encrypted.zip", "run.sh is encrypted", true},
            {"bsdtar.zip", nullptr, true},
            {"7zz-bzip2.zip", nullptr, true},
            {"7zz-deflate64.zip", "is compressed with method 9 (Deflate64)", true},
            {"jar.jar", nullptr, false},
            {"python-stored.zip", nullptr, false},
            {"python-deflate.zip", nullptr, false},
            {"python-bzip2.zip", nullptr, false},
            {"python-zip64.zip", nullptr, false},
            {"python-lzma.zip", "run.sh is compressed with method 14 (LZMA)", false},
            {"python-comment.zip", nullptr, false},   // a comment of 65,535 bytes
            {"python-empty.zip", nullptr, false},
    };
    const std::string events = dir.File("events.log");
    ASSERT_TRUE(SetEventLog(events));
    size_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        std::string archive = Fixture(std::string("tools/") + c.archive);
        if (!fs::exists(archive)) {
            std::printf("no %s: its tool was missing at build time\n", c.archive);
            continue;
        }
        std::string out = dir.File(std::string("out-") + c.archive + "/");
        fs::create_directories(out);
        // The references were made in UTC. Nine hours from there UTC times must not move; DOS
        // times are local times, read here in the zone they were made in.
        ScopedTimeZone zone(c.utcTimes ? "Asia/Tokyo" : "UTC");
        StagedInstall staging(dir.File(std::string("journal-") + c.archive), FreshJournalKey(), 1, 0);
        SysResult added = staging.AddDestination(out);
        ASSERT_TRUE(added || added == SYS_EXISTS) << added.Text();
        Outcome run = Extract(archive, out, &staging);
        if (run.allWritten && staging.PutInPlace())
            staging.Commit();
        else
            staging.RollBack();
        zone.Restore();
        EXPECT_TRUE(run.opened);
        if (c.refusal) {
            EXPECT_FALSE(run.allWritten);
            EXPECT_EQ(run.output.find("cannot extract " + archive + ": "), 0u) << run.output;
            EXPECT_NE(run.output.find(c.refusal), std::string::npos) << run.output;
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
            EXPECT_TRUE(fs::is_empty(out));
            EXPECT_EQ(ZipExtractor::Refusal(archive).empty(), false);
            ++refused;
            continue;
        }
        EXPECT_TRUE(run.allWritten) << run.output;
        EXPECT_EQ(ZipExtractor::Refusal(archive), "");
        std::string reference = Fixture(std::string("tools/reference/") + c.archive + "/");
        EXPECT_EQ(FolderSnapshot(out), FolderSnapshot(reference));
        // unzip's times come from the extended timestamp where there is one, as ours must.
        for (const auto& file : FolderSnapshot(reference)) {
            if (file.second == "<folder>") continue;
            SCOPED_TRACE(file.first);
#ifdef _WIN32
            // Windows reads DOS times in its own zone, whatever the references were made in.
            if (c.utcTimes) EXPECT_EQ(ModificationTime(out + file.first), ModificationTime(reference + file.first));
#else
            EXPECT_EQ(ModificationTime(out + file.first), ModificationTime(reference + file.first));
            // Execute bits for everyone, read and write for the owner, as packed on Unix.
            EXPECT_EQ(FileMode(out + file.first) & 0711, FileMode(reference + file.first) & 0711);
#endif
        }
    }
    // Each refusal is in the event log too, where the player's "could not be unzipped" hides it.
    SetEventLog("");
    std::string logged = ReadFileBytes(events);
    EXPECT_EQ(static_cast<size_t>(std::count(logged.begin(), logged.end(), '\n')), refused) << logged;
    EXPECT_NE(logged.find(": run.sh is compressed with method 14 (LZMA)\n"), std::string::npos) << logged;
}

namespace {

// The last-write time in seconds since 1970, past 2038 on 32-bit Windows too.
int64_t WriteSeconds(const std::string& path) {
#ifdef _WIN32
    struct _stat64 st;
    return _stat64(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
#endif
}

}   // namespace

// Archives of shapes that others make, installed as an update is: every entry the central
// directory holds or a refusal with its cause, links that stay inside the destination (copies of
// their files on Windows), times past 2038 and names from the Unicode Path field.
TEST_F(ZipExtractorTest, ArchivesAsOthersMakeThem) {
    struct Link {
        const char* path;
        const char* to;   // the link's target; its file's bytes where links are copied
        const char* bytes;
    };
    struct Case {
        const char* archive;
        const char* refusal;   // the cause in the line that refuses it; null: it installs
        std::vector<std::pair<std::string, std::string>> files;   // what it installs: name, bytes
        std::vector<Link> links;
        const char* logged;   // a line the event log holds after it, or null
    } cases[] = {
            {"links.zip",
             nullptr,
             {{"lib/libfoo.so.0.0.0", "library\n"}},
             {{"lib/libfoo.so.0", "libfoo.so.0.0.0", "library\n"}, {"lib/libfoo.so", "libfoo.so.0", "library\n"}},
             nullptr},
            {"link-up.zip", "up.txt is a symbolic link to ../outside.txt, outside the destination", {}, {}, nullptr},
            {"link-absolute.zip",
             "abs.txt is a symbolic link to /etc/hostname, outside the destination",
             {},
             {},
             nullptr},
            {"link-chain-out.zip",
             "s/out is a symbolic link to up/../outside.txt, outside the destination",
             {},
             {},
             nullptr},
            {"link-below.zip", "lib-link/planted.txt lies below the symbolic link lib-link", {}, {}, nullptr},
            {"future.zip",
             nullptr,
             {{"y2039.txt", "2039\n"}, {"y2105.txt", "2105\n"}, {"y2106.txt", "2106\n"}},
             {},
             nullptr},
            {"unicode-path.zip",
             nullptr,
             {{"\xe2\x82\xac_for_Dollar.txt", "euro\n"},
              {"\xc3\x96lf\xc3\xa4sser.txt", "oil\n"},
              {"stale.txt", "stale\n"}},
             {},
             nullptr},
            {"empty-name.zip", "entry 2 of the central directory has no name", {}, {}, nullptr},
            {"separators-name.zip", "entry 2 of the central directory has no name, only \"//\"", {}, {}, nullptr},
            {"count-short.zip",
             nullptr,
             {{"one.txt", "one\n"}, {"two.txt", "two\n"}, {"three.txt", "three\n"}},
             {},
             "counts 2 entries; its central directory holds 3, and all of them are read\n"},
    };
    // Info-ZIP zip's extended timestamps of the future files, 03:04:05 UTC on 2 January.
    const std::map<std::string, int64_t> times = {
            {"y2039.txt", 2177550245}, {"y2105.txt", 4260308645}, {"y2106.txt", 4291844645}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string archive = Fixture(std::string("cases/") + c.archive);
        const std::string out = dir.File(std::string("out-") + c.archive + "/");
        const std::string events = dir.File(std::string("events-") + c.archive);
        ASSERT_TRUE(SetEventLog(events));
        fs::create_directories(out);
        StagedInstall staging(dir.File(std::string("journal-") + c.archive), FreshJournalKey(), 1, 0);
        SysResult added = staging.AddDestination(out);
        ASSERT_TRUE(added || added == SYS_EXISTS) << added.Text();
        Outcome run = Extract(archive, out, &staging);
        bool placed = run.allWritten && staging.PutInPlace();
        if (placed)
            staging.Commit();
        else
            staging.RollBack();
        SetEventLog("");
        const std::string logged = ReadFileBytes(events);
        EXPECT_TRUE(run.opened);
        const std::string refusal = ZipExtractor::Refusal(archive);
        if (c.refusal) {
            EXPECT_FALSE(run.allWritten);
            EXPECT_NE(run.output.find("cannot extract " + archive + ": " + c.refusal + "\n"), std::string::npos)
                    << run.output;
            EXPECT_NE(logged.find(c.refusal), std::string::npos) << logged;
            EXPECT_EQ(refusal, c.refusal);
            EXPECT_TRUE(fs::is_empty(out));
            continue;
        }
        EXPECT_TRUE(placed) << run.output;
        EXPECT_EQ(refusal, "");
        if (c.logged) {
            EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
            EXPECT_NE(run.output.find(c.logged), std::string::npos) << run.output;
        }
        std::map<std::string, std::string> expected;
        for (const auto& f : c.files) expected[f.first] = f.second;
        for (const Link& l : c.links) expected[l.path] = l.bytes;
        std::map<std::string, std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(fs::u8path(out)))
            if (!e.is_directory()) {
                std::ifstream in(e.path(), std::ios::binary);   // the wide name: Windows' own is not UTF-8
                found[e.path().lexically_relative(fs::u8path(out)).generic_u8string()] =
                        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        EXPECT_EQ(found, expected);
        for (const Link& l : c.links) {
            SCOPED_TRACE(l.path);
            fs::path at = fs::u8path(out + l.path);
            if (SymbolicLinksAreCopied()) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
            } else {
                ASSERT_TRUE(fs::is_symlink(at));
                EXPECT_EQ(fs::read_symlink(at).generic_string(), l.to);
            }
        }
        for (const auto& f : c.files) {
            auto time = times.find(f.first);
            if (time != times.end()) {
                EXPECT_EQ(WriteSeconds(out + f.first), time->second) << f.first;
            }
        }
    }
}

// Folders with and without entries, an existing file replaced, several copy blocks, times.
TEST_F(ZipExtractorTest, UnpacksTreeWithTimesAndReplacesFiles) {
    std::string out = dir.File("out/");
    fs::create_directories(out);
    WriteFileBytes(out + "top.txt", "old content that must go");

    Outcome run = Extract(Fixture("tree.zip"), out);
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.allWritten);
    EXPECT_EQ(run.output,
              "creating directory: sub/\n"
              " extracting: " +
                      out +
                      "sub/a.txt\n"
                      " extracting: " +
                      out +
                      "deep/x/y/b.txt\n"
                      " extracting: " +
                      out + "top.txt\n");
    EXPECT_TRUE(IsFolder(out + "sub"));
    EXPECT_EQ(ReadFileBytes(out + "sub/a.txt"), "alpha\n");
    EXPECT_EQ(ReadFileBytes(out + "deep/x/y/b.txt"), "beta\n");
    EXPECT_EQ(ReadFileBytes(out + "top.txt"), Numbers(20000));
    EXPECT_EQ(ModificationTime(out + "sub/a.txt"), LocalTime(2020, 1, 2, 13, 4, 6));
    EXPECT_EQ(ModificationTime(out + "deep/x/y/b.txt"), LocalTime(2019, 12, 31, 23, 58, 58));
    EXPECT_EQ(ModificationTime(out + "top.txt"), LocalTime(2021, 7, 15, 9, 30, 0));
}

TEST_F(ZipExtractorTest, OpensArchiveOrItsZipNamesake) {
    WriteFileBytes(dir.File("payload.zip"), ReadFileBytes(Fixture("tree.zip")));
    WriteFileBytes(dir.File("garbage.bin"), "this is no zip archive at all");
    WriteFileBytes(dir.File("empty.zip"), ZipWriter().Bytes());
    struct Case {
        const char* archive;
        bool opened;
        bool allWritten;
    } cases[] = {
            {"payload", true, true},   // only payload.zip exists
            {"payload.zip", true, true}, {"garbage.bin", false, false},
            {"missing", false, false},   {"empty.zip", true, true},   // nothing to write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        std::string out = dir.File(std::string("out-") + c.archive + "/");
        fs::create_directories(out);
        Outcome run = Extract(dir.File(c.archive), out);
        EXPECT_EQ(run.opened, c.opened);
        EXPECT_EQ(run.allWritten, c.allWritten);
    }
    EXPECT_EQ(ReadFileBytes(dir.File("out-payload/sub/a.txt")), "alpha\n");
}

// A CRC mismatch shows at the entry's close: the file stays, the walk ends there.
TEST_F(ZipExtractorTest, BadCrcEndsWalkAfterWritingEntry) {
    std::string bytes = ReadFileBytes(Fixture("stored.zip"));
    size_t at = bytes.find("CORRUPT-ME-PLEASE");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'K';
    WriteFileBytes(dir.File("damaged.zip"), bytes);
    std::string out = dir.File("out/");
    fs::create_directories(out);

    Outcome run = Extract(dir.File("damaged.zip"), out);
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.allWritten);
    EXPECT_EQ(run.output, " extracting: " + out +
                                  "first.txt\n"
                                  " extracting: " +
                                  out +
                                  "second.txt\n"
                                  "error -105 with zipfile in unzCloseCurrentFile\n");
    EXPECT_EQ(ReadFileBytes(out + "second.txt"), "KORRUPT-ME-PLEASE\n");
    EXPECT_FALSE(fs::exists(out + "third.txt"));
}

namespace {

void Put32At(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Sets a field of an entry's local and central headers alike: the CRC (local offset 14) or the
// compressed size (18). The central header has the same fields two bytes further on.
void PatchEntry(std::string& bytes, const std::string& name, size_t localOffset, uint32_t value) {
    for (size_t at = 0; (at = bytes.find("PK", at)) != std::string::npos; ++at) {
        bool local = bytes.compare(at, 4, "PK\3\4") == 0, central = bytes.compare(at, 4, "PK\1\2") == 0;
        size_t nameAt = at + (local ? 30 : 46);
        if ((local || central) && bytes.compare(nameAt, name.size(), name) == 0)
            Put32At(bytes, at + localOffset + (central ? 2 : 0), value);
    }
}

}   // namespace

// Every entry is held to what the central directory says of it, however it is compressed: a
// CRC that does not match, bzip2 data cut short (which must not hang) and stored data shorter
// than its declared size each end the walk at that entry.
TEST_F(ZipExtractorTest, EntriesMustMatchTheirCrcAndSize) {
    std::string bzip2 = ReadFileBytes(Fixture("tools/python-bzip2.zip"));
    std::string badCrc = bzip2, cut = bzip2;
    PatchEntry(badCrc, "data/numbers.txt", 14, 0x12345678u);
    PatchEntry(cut, "data/numbers.txt", 18, 200);
    WriteFileBytes(dir.File("bad-crc.zip"), badCrc);
    WriteFileBytes(dir.File("cut.zip"), cut);
    ZipWriter shortStored;
    shortStored.AddDeclaring("short.bin", "only these bytes", 1000);
    shortStored.Add("after.txt", "after");
    WriteFileBytes(dir.File("short.zip"), shortStored.Bytes());
    struct Case {
        const char* archive;
        const char* line;
        const char* notWritten;
    } cases[] = {
            {"bad-crc.zip", "error -105 with zipfile in unzCloseCurrentFile\n", "data/deep"},
            {"cut.zip", "error: data/numbers.txt holds damaged bzip2 data\n", "data/deep"},
            {"short.zip", "error: short.bin ends before its declared size\n", "after.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        std::string out = dir.File(std::string("out-") + c.archive + "/");
        fs::create_directories(out);
        Outcome run = Extract(dir.File(c.archive), out);
        EXPECT_TRUE(run.opened);
        EXPECT_FALSE(run.allWritten);
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - std::strlen(c.line)), c.line) << run.output;
        EXPECT_FALSE(fs::exists(out + c.notWritten));
    }
}

// Names flagged as UTF-8 are UTF-8 on every platform, and so are unflagged names that are valid
// UTF-8; any other unflagged name is code page 437, as the zip format has it.
TEST_F(ZipExtractorTest, NamesAreUtf8OrCodePage437) {
    const std::string unicode = "\xc3\xbcn\xc3\xaf\x63\xc3\xb6\x64\xc3\xa9.txt";   // ünïcödé.txt
    ZipWriter zip;
    zip.AddFlagged("flagged/" + unicode, "flagged", 0x800);
    zip.Add("plain/" + unicode, "plain");
    zip.Add("cp437/\x81\x62\x65r-\xe1-\x9b.txt", "cp437");   // über-ß-¢.txt
    WriteFileBytes(dir.File("names.zip"), zip.Bytes());
    std::string out = dir.File("out/");
    fs::create_directories(out);

    Outcome run = Extract(dir.File("names.zip"), out);
    EXPECT_TRUE(run.allWritten) << run.output;
    struct Case {
        std::string name;
        const char* data;
    } cases[] = {
            {"flagged/" + unicode, "flagged"},
            {"plain/" + unicode, "plain"},
            {"cp437/\xc3\xbc\x62\x65r-\xc3\x9f-\xc2\xa2.txt", "cp437"},
    };
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(fs::u8path(out)))
        if (e.is_regular_file()) names.insert(e.path().lexically_relative(fs::u8path(out)).generic_u8string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names.count(c.name), 1u);
        std::ifstream in(fs::u8path(out + c.name), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(data, c.data);
    }
    EXPECT_EQ(names.size(), 3u);
}

// Names that would leave the destination, or are too long to read whole, are skipped; the rest
// of the archive is written, and backslashes make folders as slashes do.
TEST_F(ZipExtractorTest, SkipsEscapingAndOverlongNames) {
    std::string name255 = "n/" + std::string(253, 'x');
    std::string name256 = "n/" + std::string(254, 'y');
    ZipWriter zip;
    const char* hostile[] = {"../up1.txt",         "/abs.txt", "\\abs2.txt", "C:drive.txt",        "a/../../up2.txt",
                             "a\\..\\..\\up3.txt", "x/../../", "..",         "ok/..\\..\\up4.txt", "d:/x.txt"};
    for (const char* name : hostile) zip.Add(name, "bad");
    zip.Add("ok.txt", "ok");
    zip.Add("win\\path.txt", "win");
    zip.Add("dots..name.txt", "dots");
    zip.Add("a/..b/c.txt", "c");
    zip.Add(name255, "long");
    zip.Add(name256, "too long");
    WriteFileBytes(dir.File("hostile.zip"), zip.Bytes());
    std::string out = dir.File("box/inner/");
    fs::create_directories(out);

    Outcome run = Extract(dir.File("hostile.zip"), out);
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.allWritten);
    std::set<std::string> expected = {
            "hostile.zip",           "box/inner/ok.txt",    "box/inner/win/path.txt", "box/inner/dots..name.txt",
            "box/inner/a/..b/c.txt", "box/inner/" + name255};
    EXPECT_EQ(FilesBelow(dir.Path()), expected);
    EXPECT_EQ(ReadFileBytes(out + "win/path.txt"), "win");
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 10 + 5 + 1);
}

// Entry names go to the output one line each with their control characters escaped (written
// or not: Windows refuses such names), so an archive neither forges lines nor drives a terminal.
TEST_F(ZipExtractorTest, EntryNamesReachTheOutputEscaped) {
    ZipWriter zip;
    zip.Add("e\x1b[2J\x1b]0;owned\a.txt", "e");
    zip.Add("n\n99\tFake\r.txt", "n");
    WriteFileBytes(dir.File("names.zip"), zip.Bytes());
    std::string out = dir.File("out/");
    fs::create_directories(out);
    Outcome run = Extract(dir.File("names.zip"), out);
    EXPECT_TRUE(run.opened);
    EXPECT_EQ(run.output.find_first_of("\x1b\a\r\t"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
    EXPECT_NE(run.output.find(out + "e\\x1b[2J\\x1b]0;owned\\x07.txt\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(out + "n\\n99\\tFake\\r.txt\n"), std::string::npos) << run.output;
}

// An output file that cannot be opened is reported and the walk goes on.
TEST_F(ZipExtractorTest, UnopenableOutputFileDoesNotEndWalk) {
    ZipWriter zip;
    zip.Add("blocked.txt", "x");
    zip.Add("after.txt", "after");
    WriteFileBytes(dir.File("a.zip"), zip.Bytes());
    std::string out = dir.File("out/");
    fs::create_directories(out + "blocked.txt");

    Outcome run = Extract(dir.File("a.zip"), out);
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.allWritten);
    EXPECT_EQ(run.output, "error opening " + out +
                                  "blocked.txt\n"
                                  " extracting: " +
                                  out + "after.txt\n");
    EXPECT_EQ(ReadFileBytes(out + "after.txt"), "after");
}

// Many entries on several threads: lines in archive order, and a damaged entry half-way ends
// the walk there as a walk of one entry at a time would. Nothing of the later entries stays,
// not their files, not the folders made for them, and a file that a later entry would have
// replaced keeps what it held; an earlier entry's replacement is in.
TEST_F(ZipExtractorTest, ParallelWalkKeepsOrderAndEndsAtDamagedEntry) {
    const int count = 300, damaged = 170;
    ZipWriter zip;
    for (int i = 0; i < count; ++i) {
        std::string folder = "f" + std::to_string(i / 10) + "/";
        if (i % 10 == 0) zip.Add(folder, "");
        std::string data = (i == damaged ? "DAMAGE-HERE" : "entry ") + std::to_string(i) + "\n";
        zip.Add(folder + "e" + std::to_string(i) + ".txt", data + std::string(i * 97 % 20000, 'z'));
    }
    std::string bytes = zip.Bytes();
    size_t at = bytes.find("DAMAGE-HERE");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'd';
    WriteFileBytes(dir.File("many.zip"), bytes);
    std::string out = dir.File("out/");
    fs::create_directories(out + "f3");
    fs::create_directories(out + "f17");
    WriteFileBytes(out + "f3/e31.txt", "old 31");
    WriteFileBytes(out + "f17/e176.txt", "old 176");

    ZipExtractor::SetThreadLimit(8);
    Outcome run = Extract(dir.File("many.zip"), out);
    ZipExtractor::SetThreadLimit(0);
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.allWritten);
    std::string expected;
    for (int i = 0; i <= damaged; ++i) {
        std::string folder = "f" + std::to_string(i / 10) + "/";
        if (i % 10 == 0) expected += "creating directory: " + folder + "\n";
        expected += " extracting: " + out + folder + "e" + std::to_string(i) + ".txt\n";
    }
    expected += "error -105 with zipfile in unzCloseCurrentFile\n";
    EXPECT_EQ(run.output, expected);

    EXPECT_EQ(ReadFileBytes(out + "f3/e31.txt"), "entry 31\n" + std::string(31 * 97 % 20000, 'z'));
    EXPECT_EQ(ReadFileBytes(out + "f17/e176.txt"), "old 176");
    EXPECT_TRUE(fs::exists(out + "f17/e170.txt"));
    EXPECT_FALSE(fs::exists(out + "f17/e171.txt"));
    EXPECT_FALSE(fs::exists(out + "f18"));
    std::set<std::string> files = FilesBelow(out);
    EXPECT_EQ(files.size(), static_cast<size_t>(damaged + 2));   // 0..170 and the old e176
}

// Entries that reach one file are written in archive order: the last one wins.
TEST_F(ZipExtractorTest, EntriesSharingAPathAreWrittenInOrder) {
    ZipWriter zip;
    for (int i = 0; i < 40; ++i) zip.Add("other" + std::to_string(i) + ".txt", "x");
    zip.Add("d/same.txt", "first");
    zip.Add("d/./same.txt", "second");
    zip.Add("d//same.txt", "third");
    WriteFileBytes(dir.File("dup.zip"), zip.Bytes());
    std::string out = dir.File("out/");
    fs::create_directories(out);

    ZipExtractor::SetThreadLimit(8);
    Outcome run = Extract(dir.File("dup.zip"), out);
    ZipExtractor::SetThreadLimit(0);
    EXPECT_TRUE(run.allWritten);
    EXPECT_EQ(ReadFileBytes(out + "d/same.txt"), "third");
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 43);
}

namespace {

// Names Windows takes for devices are skipped on every platform; the rest is written.
TEST_F(ZipExtractorTest, SkipsDeviceNames) {
    ZipWriter zip;
    for (const char* name : {"NUL.txt", "aux.txt", "COM1.txt", "con", "dir/lpt1", "Prn/inside.txt"})
        zip.Add(name, "device");
    zip.Add("COM10.txt", "fine");
    zip.Add("dir/console.txt", "fine");
    WriteFileBytes(dir.File("devices.zip"), zip.Bytes());
    std::string out = dir.File("out/");
    fs::create_directories(out);

    Outcome run = Extract(dir.File("devices.zip"), out);
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.allWritten);
    EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"COM10.txt", "dir/console.txt"}));
    EXPECT_NE(run.output.find("skipping NUL.txt: it names a device, not a file\n"), std::string::npos);
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 6 + 2);
}

// Declared sizes bound the extraction: an archive larger than the free space is not begun, and
// an entry that holds more than it declares stops at its declared size.
TEST_F(ZipExtractorTest, DeclaredSizesBoundTheExtraction) {
    uint64_t free = 0;
    ASSERT_TRUE(FreeSpace(dir.Path(), free));
    ZipWriter bomb;
    const uint32_t huge = 0xFFFFFFF0u;
    for (uint64_t declared = 0; declared <= free; declared += huge)
        bomb.AddDeclaring("zeros" + std::to_string(declared / huge) + ".bin", "0", huge);
    WriteFileBytes(dir.File("bomb.zip"), bomb.Bytes());
    std::string out = dir.File("out/");
    fs::create_directories(out);
    Outcome run = Extract(dir.File("bomb.zip"), out);
    EXPECT_TRUE(run.opened);
    EXPECT_FALSE(run.allWritten);
    EXPECT_EQ(run.output.find("not enough free space to extract "), 0u) << run.output;
    EXPECT_TRUE(fs::is_empty(out));

    ZipWriter liar;
    liar.AddDeclaring("big.bin", std::string(50000, 'z'), 100);
    liar.Add("after.txt", "after");
    WriteFileBytes(dir.File("liar.zip"), liar.Bytes());
    run = Extract(dir.File("liar.zip"), out);
    EXPECT_FALSE(run.allWritten);
    EXPECT_LE(fs::file_size(out + "big.bin"), 100u);
    EXPECT_FALSE(fs::exists(out + "after.txt"));
}

// The free-space check asks for what the files take, not a fixed reserve: a few bytes install
// on a nearly full disk, while many small files that each take a block are refused up front.
TEST_F(ZipExtractorTest, FreeSpaceIsWeighedByWhatTheFilesTake) {
    const std::string smallDisk = MOX_TEST_SETTING(MOX_SMALL_DISK);
    if (smallDisk.empty() || !fs::exists(smallDisk + ".small-disk")) {
        std::printf("no small file system here: not tried\n");
        return;
    }
    ZipWriter tiny;
    tiny.Add("five.txt", "five!");
    ZipWriter many;
    for (int i = 0; i < 100; ++i) many.Add("f" + std::to_string(i) + ".txt", "x");
    WriteFileBytes(dir.File("tiny.zip"), tiny.Bytes());
    WriteFileBytes(dir.File("many.zip"), many.Bytes());
    std::string out = smallDisk + "zip-free-space/";
    fs::remove_all(out);
    fs::create_directories(out);

    Outcome run = Extract(dir.File("tiny.zip"), out);
    EXPECT_TRUE(run.allWritten) << run.output;
    EXPECT_EQ(ReadFileBytes(out + "five.txt"), "five!");

    run = Extract(dir.File("many.zip"), out);
    EXPECT_FALSE(run.allWritten);
    EXPECT_EQ(run.output.find("not enough free space to extract "), 0u) << run.output;
    EXPECT_FALSE(fs::exists(out + "f0.txt"));
    fs::remove_all(out);
}

}   // namespace
