// Tests of the path, text and file utilities of the common library.
#include "MoxDepot/Utilities.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Both parts are cut just after the last separator of either kind, so joined again they give the
// path back: "D:\dir" splits into "D:\" and "dir". The completed form gains a "/" only when the
// path isn't empty and doesn't already end in a separator, so a trailing backslash is kept as it
// is.
TEST(UtilitiesPath, SplittingAndCompletingPaths) {
    EXPECT_TRUE(IsPathSeparator('/'));
    EXPECT_TRUE(IsPathSeparator('\\'));
    EXPECT_FALSE(IsPathSeparator(':'));
    // A lookup with strchr in a list of separators would also match the list's terminating zero,
    // so the zero byte is asked for on its own.
    EXPECT_FALSE(IsPathSeparator('\0'));

    struct Case {
        const char* path;
        const char* file;
        const char* dir;
        const char* completed;
    } cases[] = {
            {"a\\b/c.txt", "c.txt", "a\\b/", "a\\b/c.txt/"},
            {"c.txt", "c.txt", "", "c.txt/"},
            {"a\\b\\", "", "a\\b\\", "a\\b\\"},
            {"D:\\dir", "dir", "D:\\", "D:\\dir/"},
            {"D:\\dir/", "", "D:\\dir/", "D:\\dir/"},
            {"/", "", "/", "/"},
            {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        MoxStr path(c.path);
        EXPECT_STREQ(c.file, FileNamePart(path).CStr());
        EXPECT_STREQ(c.dir, DirectoryPart(path).CStr());
        EXPECT_STREQ(c.completed, EnsureTrailingSeparator(path).CStr());
        EXPECT_STREQ(c.path, path.CStr());   // arguments by value: the caller's text stays
    }
}

// The name is the last segment of the path. The segment is found before the query is looked at, so
// a slash in the query is encoded and doesn't cut the name. An extension in front of the query
// moves behind it: "m.upd?v=2" becomes "m" + "%3Fv=2" + ".upd". When the query itself ends in
// .upd, in either case, the order stays. An empty query adds nothing, a leading dot starts no
// extension, and a final dot is encoded because Windows drops it from file names.
TEST(UtilitiesPath, DownloadNames) {
    struct NameCase {
        const char* url;
        const char* name;
    } names[] = {
            {"http://h/dir/m.upd#part", "m.upd"},
            {"https://h/a/b.upd", "b.upd"},
            {"http://h/a/b.upd?", "b.upd"},
            {"http://h/?v=2", ""},
            {"file:///tmp/odd#name?.upd", "odd#name?.upd"},   // a local path is taken as it is
            // a query is kept, in a form Windows takes, and a package still ends in .upd
            {"http://h/m.upd?v=2", "m%3Fv=2.upd"},
            {"http://h/m.upd?v=3#x", "m%3Fv=3.upd"},
            {"http://h/get.php?file=q27.upd", "get.php%3Ffile=q27.upd"},
            {"http://h/get.php?file=Q27.UPD", "get.php%3Ffile=Q27.UPD"},
            {"http://h/m.upd?next=/other/x.upd", "m.upd%3Fnext=%2Fother%2Fx.upd"},
            {"http://h/list.txt?a<b>c:d\"e|f*g%h\\i?j", "list%3Fa%3Cb%3Ec%3Ad%22e%7Cf%2Ag%25h%5Ci%3Fj.txt"},
            {"http://h/get?id=7.", "get%3Fid=7%2E"},
            {"http://h/.hidden?x", ".hidden%3Fx"},
            {"http://h/get?tab\there", "get%3Ftab%09here"},
    };
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.url);
        EXPECT_STREQ(c.name, UrlFileName(MoxStr(c.url)).CStr());
    }
    // Addresses that differ in any way get names of their own, short enough for any file system.
    const std::string longQuery(400, 'q');
    // The pairs are chosen to collide under simpler rules. The percent sign must be encoded too:
    // "a<b" becomes "a%3Cb", which an unencoded "a%3Cb" would also give. The long queries differ
    // only behind their 400th character, so cutting names to length alone would make them equal.
    std::vector<std::string> urls = {"http://h/get.php?file=a.upd",           "http://h/get.php?file=b.upd",
                                     "http://h/get.php?file=a%3Cb.upd",       "http://h/get.php?file=a<b.upd",
                                     "http://h/get.php?file=a%b.upd",         "http://h/get.php",
                                     "http://h/get.php?" + longQuery,         "http://h/get.php?" + longQuery + "r",
                                     "http://h/get.php?" + longQuery + ".upd"};
    std::set<std::string> seen;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        std::string name = UrlFileName(MoxStr(url)).Str();
        // The second member of the result is false when the set already holds the name, which is
        // how two addresses sharing one name would show.
        EXPECT_TRUE(seen.insert(name).second) << name;
        EXPECT_LE(name.size(), 120u);
        EXPECT_EQ(name.find_first_of("<>:\"/\\|?*"), std::string::npos) << name;
        // Compared in both directions: an address with .upd must give a name ending in it, even
        // after shortening, and the others must not. The size test asks for at least one character
        // before the extension.
        EXPECT_EQ(url.find(".upd") != std::string::npos, name.size() > 4 && name.substr(name.size() - 4) == ".upd");
    }
}

// The signature's address: the path with ".minisig", the query and fragment behind it.
TEST(UtilitiesPath, SignatureAddresses) {
    // The suffix goes in before the first "?" or "#", whichever comes first, so a "?" inside a
    // fragment doesn't count. In a file address both are ordinary characters of the name, and the
    // suffix goes at the very end.
    struct SignatureCase {
        const char* url;
        const char* signature;
    } signatures[] = {
            {"http://h/c/catalog.txt", "http://h/c/catalog.txt.minisig"},
            {"http://h/c/catalog.txt?channel=beta", "http://h/c/catalog.txt.minisig?channel=beta"},
            {"https://h/catalog.txt#top", "https://h/catalog.txt.minisig#top"},
            {"http://h/catalog.txt?a=1#b?c", "http://h/catalog.txt.minisig?a=1#b?c"},
            {"file:///tmp/odd?.txt", "file:///tmp/odd?.txt.minisig"},
    };
    for (const SignatureCase& c : signatures) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.signature, SignatureUrl(c.url));
    }
}

// Only an "@" between "://" and the slash before the path ends user information, and the last one
// there counts: "a:b@c@h" leaves "h". Any later "@" belongs to the path, query or fragment and
// stays. A file address with three slashes has an empty host part, so nothing is removed.
TEST(UtilitiesPath, AddressesWithoutUserInformation) {
    struct Case {
        const char* url;
        const char* kept;
    } cases[] = {
            {"http://user:secret@h:8080/c/catalog.txt", "http://h:8080/c/catalog.txt"},
            {"https://user@h/catalog.txt", "https://h/catalog.txt"},
            {"http://a:b@c@h/x?who=me@there#at@", "http://h/x?who=me@there#at@"},
            {"http://h/c/catalog.txt?mail=a@b", "http://h/c/catalog.txt?mail=a@b"},
            {"http://u:p@h", "http://h"},
            {"file:///tmp/a@b/catalog.txt", "file:///tmp/a@b/catalog.txt"},
            {"no address", "no address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.kept, WithoutUserInfo(c.url));
    }
}

// Case is ignored, and only the part before the first dot or colon is compared, without trailing
// spaces: "NUL.tar.gz" is judged as "NUL", while "x.nul" is judged as "x". The port names take
// exactly one digit, and zero is not among them.
TEST(UtilitiesPath, DeviceNames) {
    struct DeviceCase {
        const char* name;
        bool reserved;
    } devices[] = {
            {"CON", true},        {"nul", true},        {"Aux.txt", true}, {"COM1", true},
            {"lpt9.log", true},   {"NUL.tar.gz", true}, {"prn ", true},    {"CONIN$", true},
            {"nul:stream", true}, {"COM0", false},      {"COM10", false},  {"CONSOLE", false},
            {"nul_", false},      {"x.nul", false},     {"", false},       {"readme.txt", false},
    };
    for (const DeviceCase& c : devices) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsReservedDeviceName(c.name), c.reserved);
    }
}

TEST(UtilitiesText, UrlDomainAndUnquote) {
    struct DomainCase {
        const char* url;
        const char* domain;
    } domains[] = {
            {"http://www.example.org/updates/list.txt", "example.org"},
            {"http://updates.example.org", "example.org"},
            {"http://localhost/x", ""},
            {"a://b/c.d", "d"},
            {"http://host.", ""},
            {"http://127.0.0.1:8080/a", "0.0.1:8080"},
            {"", ""},
    };
    for (const DomainCase& c : domains) {
        SCOPED_TRACE(c.url);
        EXPECT_STREQ(c.domain, UrlDomain(c.url).CStr());
    }

    // What lies between the first and the last quote is kept, inner quotes included: a"b"c"d gives
    // b"c. Text outside them is dropped. Without any quote the text stays whole; a single quote is
    // first and last at once and leaves nothing.
    struct QuoteCase {
        const char* text;
        const char* unquoted;
    } quotes[] = {
            {"\"word\"", "word"},      {"\"\"", ""}, {"a\"b\"c\"d", "b\"c"}, {"plain", "plain"}, {"one\"quote", ""},
            {"  \"x y\" tail", "x y"}, {"", ""},
    };
    for (const QuoteCase& c : quotes) {
        SCOPED_TRACE(c.text);
        MoxStr s(c.text), before(s);
        Unquote(s);
        EXPECT_STREQ(c.unquoted, s.CStr());
        EXPECT_STREQ(c.text, before.CStr());   // a copy sharing the block is not changed
    }
}

// Every control byte becomes visible text; everything else (code-page and UTF-8 letters,
// backslashes of Windows paths) stays as it is.
TEST(UtilitiesText, ControlCharactersAreEscapedForTerminalsAndLogs) {
    // The input is a std::string with a given length because one case holds a zero byte, which
    // would end a C string. Newline, tab and return get their short forms, other controls \x and
    // two digits, so the bell is \x07. Backslashes are not doubled, so the result can't be turned
    // back into the input without doubt.
    struct Case {
        std::string text;
        const char* plain;
    } cases[] = {
            {"D:\\game\\maps", "D:\\game\\maps"},
            {"Pack\n99\tFake\r", "Pack\\n99\\tFake\\r"},
            {"\x1b[2J\x1b]0;t\a", "\\x1b[2J\\x1b]0;t\\x07"},
            {std::string("a\0b\x1f\x7f", 5), "a\\x00b\\x1f\\x7f"},
            {"caf\xc3\xa9 \xe9\x80\xff", "caf\xc3\xa9 \xe9\x80\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(EscapeControls(c.text), c.plain);
    }
}

TEST(UtilitiesText, VowelsDurationsAndTilde) {
    for (char c : std::string("aeiouAEIOU")) EXPECT_TRUE(IsVowel(c)) << c;
    // The length of 6 takes in the zero byte, and a failure prints the number because that byte
    // has no visible form.
    for (char c : std::string("yYbz \0", 6)) EXPECT_FALSE(IsVowel(c)) << int(c);

    // The long form leaves out hours and minutes that are zero but always gives the seconds, and
    // zero takes the singular: 3600 is "1 hour and 0 second". The clock pads to two digits and has
    // no days, so 360000 seconds widen the hours to "100:00:00".
    struct Case {
        int seconds;
        const char* text;
        const char* clock;
    } cases[] = {
            {3725, "1 hour and 2 minutes and 5 seconds", "01:02:05"},
            {3600, "1 hour and 0 second", "01:00:00"},
            {61, "1 minute and 1 second", "00:01:01"},
            {0, "0 second", "00:00:00"},
            {59, "59 seconds", "00:00:59"},
            {7322, "2 hours and 2 minutes and 2 seconds", "02:02:02"},
            {360000, "100 hours and 0 second", "100:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_STREQ(c.text, DurationText(c.seconds, false).CStr());
        EXPECT_STREQ(c.clock, DurationText(c.seconds, true).CStr());
    }
    EXPECT_EQ("name~", AppendTilde("name"));
    EXPECT_EQ("~", AppendTilde(""));
}

class UtilitiesFiles : public TempDirTest {};

TEST_F(UtilitiesFiles, CreateDirectoryChainMakesEveryFolderBeforeTheLastSeparator) {
    // The path ends in a separator, so names are appended to it directly.
    std::string root = dir.Path();
    // With no separator there is no folder to make, and that counts as success. The last part is
    // taken for a file name.
    EXPECT_TRUE(CreateDirectoryChain("nofolder"));
    EXPECT_FALSE(FileExists("nofolder"));

    // The backslash divides folders on POSIX as well, so "a\b" must turn up as "a/b" and not as
    // one folder with a backslash in its name.
    std::string mixed = root + "a\\b/file";
    EXPECT_TRUE(CreateDirectoryChain(mixed.c_str()));
    EXPECT_TRUE(FileExists((root + "a").c_str()));
    EXPECT_TRUE(FileExists((root + "a/b").c_str()));
    EXPECT_FALSE(FileExists((root + "a/b/file").c_str()));

    EXPECT_TRUE(CreateDirectoryChain((root + "a/b/").c_str()));   // all there already
    // A run of separators counts as one, whichever kind it is made of.
    EXPECT_TRUE(CreateDirectoryChain((root + "x//y\\\\z/").c_str()));
    EXPECT_TRUE(FileExists((root + "x/y/z").c_str()));

    // A file where a folder should be is an ordinary failure: passed over, answer true.
    WriteFileBytes(root + "blocker", "f");
    // True therefore doesn't prove that the folder exists; a caller who needs it has to look, as
    // the next check does.
    EXPECT_TRUE(CreateDirectoryChain((root + "blocker/sub/").c_str()));
    EXPECT_FALSE(FileExists((root + "blocker/sub").c_str()));
}

TEST_F(UtilitiesFiles, FileExistsAndIsFileNewer) {
    std::string root = dir.Path();
    WriteFileBytes(root + "old.txt", "o");
    WriteFileBytes(root + "new.txt", "n");
    EXPECT_TRUE(FileExists((root + "old.txt").c_str()));
    EXPECT_TRUE(FileExists(root.substr(0, root.size() - 1).c_str()));   // a folder
    // The last part may be a pattern, and one matching entry is enough.
    EXPECT_TRUE(FileExists((root + "*.txt").c_str()));
    EXPECT_TRUE(FileExists((root + "ne?.txt").c_str()));
    EXPECT_FALSE(FileExists((root + "*.upd").c_str()));
    EXPECT_FALSE(FileExists((root + "missing.txt").c_str()));
    EXPECT_FALSE(FileExists(""));

    // DOS times: 2001-02-03 04:05:06 and one day later.
    const uint32_t earlier = ((21u << 9 | 2u << 5 | 3u) << 16) | (4u << 11 | 5u << 5 | 3u);
    // The date fills the upper 16 bits with the day lowest, so adding 1 << 16 turns the 3rd into
    // the 4th. The year counts from 1980 and the seconds in twos, hence 21 and 3 above.
    const uint32_t later = earlier + (1u << 16);
    // Both files were written moments apart, so their times are set outright to make the order
    // certain.
    ASSERT_TRUE(SetFileTimesFromDos(root + "old.txt", earlier));
    ASSERT_TRUE(SetFileTimesFromDos(root + "new.txt", later));
    EXPECT_TRUE(IsFileNewer((root + "new.txt").c_str(), (root + "old.txt").c_str()));
    EXPECT_FALSE(IsFileNewer((root + "old.txt").c_str(), (root + "new.txt").c_str()));
    // The comparison is strict, and a file that isn't there on either side also gives false. False
    // therefore doesn't mean that the first file is older.
    EXPECT_FALSE(IsFileNewer((root + "old.txt").c_str(), (root + "old.txt").c_str()));
    EXPECT_FALSE(IsFileNewer((root + "new.txt").c_str(), (root + "missing").c_str()));
    EXPECT_FALSE(IsFileNewer((root + "missing").c_str(), (root + "old.txt").c_str()));
}

// A folder at the name is no file: false, and nothing thrown. A replaced file is written under a
// new name of its own: a link planted anywhere beside it is never written through.
TEST_F(UtilitiesFiles, WholeFilesAreReadAndReplacedNeverThroughALink) {
    const std::string root = dir.Path();
    std::string data = "left";
    MakeDirectory(root + "folder");
    EXPECT_FALSE(ReadWholeFile(root + "folder", data));
    std::ifstream folder(root + "folder");   // opens on POSIX; its first read fails
    MoxStr line("left");
    // Windows refuses to open a folder as a stream, so the read is tried only where opening
    // worked. The line starts out filled to show that a failed read empties it, and the stream
    // must stop being good so that a reading loop ends.
    if (folder.is_open()) {
        line.ReadLine(folder);
        EXPECT_TRUE(line.IsEmpty());
        EXPECT_FALSE(folder.good());
    }
    EXPECT_FALSE(ReadWholeFile(root + "missing", data));
    ASSERT_TRUE(ReplaceFileWhole(root + "record", "one\n", "write"));
    // The file exists by now, so this call has to replace it, not just create it.
    ASSERT_TRUE(ReplaceFileWhole(root + "record", "two\n", "write", true, true));
    ASSERT_TRUE(ReadWholeFile(root + "record", data));
    EXPECT_EQ(data, "two\n");
    for (const FileMatch& m : FindFiles(root + "*")) EXPECT_FALSE(IsPartialName(m.name)) << m.name;
#ifndef _WIN32
    // After the replacement made with both flags set, only the owner may have any access to the
    // file.
    EXPECT_EQ(fs::status(root + "record").permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    WriteFileBytes(root + "target", "untouched");
    fs::create_symlink(root + "target", root + "link");
    EXPECT_EQ(CreateNewFile(root + "link"), nullptr);
    fs::create_symlink(root + "nowhere", root + "dangling");
    // A check that follows links would find this name free, and an ordinary create would then make
    // the link's target. The link itself has to count as taken.
    EXPECT_EQ(CreateNewFile(root + "dangling"), nullptr);
    EXPECT_FALSE(fs::exists(root + "nowhere"));
    EXPECT_EQ(ReadFileBytes(root + "target"), "untouched");
#endif
    WriteFileBytes(root + "there", "kept");
    // An existing plain file is refused as well, and its content is not cut to nothing by the
    // attempt.
    EXPECT_EQ(CreateNewFile(root + "there"), nullptr);
    EXPECT_EQ(ReadFileBytes(root + "there"), "kept");
}
