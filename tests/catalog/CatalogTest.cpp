// Catalog reader: entry keys, tokens, line handling and the merge by id.
#include "crypto/SignedCatalog.h"
#include "engine/UpdateEngine.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

// One record as a line: id|name|desc|size|status|requires|package file|url.
std::string Describe(const TUDRecord* r, const std::string& folder) {
    // Requirements are joined by commas without spaces, so a catalog line of "3, 4 ,5" and one of
    // "3 4 5" both show as 3,4,5. A record that requires nothing leaves the column empty.
    std::string deps;
    for (size_t i = 0; i < r->requires.size(); ++i) deps += (i ? "," : "") + std::to_string(r->requires[i]);
    std::string package = r->packagePath;
    // The download folder is cut off only where it leads the path, since it lies in a temporary
    // directory and could not be spelled out in an expected line. A record whose path is the
    // folder alone shows an empty column.
    if (package.compare(0, folder.size(), folder) == 0) package = package.substr(folder.size());
    return std::to_string(r->id) + "|" + r->name + "|" + r->description + "|" + r->sizeText + "|" +
           std::to_string(r->status) + "|" + deps + "|" + package + "|" + r->url;
}

// Gives each test an engine whose download folder is "dl" in the test's own directory. Load()
// turns the engine's whole list into text, so most tests compare one string instead of a field at
// a time.
class CatalogTest : public TempDirTest {
protected:
    CatalogTest() : engine(nullptr) {
        std::string folder = dir.Path() + "dl";
        UDINFO_DLLSAFE info = {"Game", "", folder.c_str(), "", ""};
        engine.Configure(info);
    }

    // LoadCatalog adds to the records already listed, and the text returned covers those too, in
    // list order. A test that loads more than once has to empty the list between loads. A catalog
    // that yields no record gives an empty string.
    std::string Load(const std::string& text) {
        WriteFileBytes(dir.File("updates.cat"), text);
        engine.LoadCatalog(dir.File("updates.cat"));
        std::string all;
        for (int i = 0; i < engine.records.GetSize(); ++i)
            all += Describe(engine.records[i], engine.downloadFolder) + "\n";
        return all;
    }

    UpdateEngine engine;
};

// What the usual entry reads as: the description is empty, the size stands in the brackets the
// reader puts around it, nothing is required, and the package is named after the last part of the
// address. Status 2 is that of an entry ready to be fetched.
const std::string kTrackPack = "12|Track pack||(1.2 MB)|2||trackpack.upd|http://h/u/trackpack.upd\n";

// One row of a table test: name only labels a failure, text is the catalog's bytes, and records is
// what Load() must return for it, one line for each record and empty for none.
struct Case {
    const char* name;
    std::string text;
    std::string records;
};

TEST_F(CatalogTest, EntriesReadAsRecords) {
    // Built around the 1023 bytes the reader takes at once: "desc: " and 1017 letters fill the
    // first piece exactly, so the second begins at "ID: 5" and reads as a line of its own. With
    // the 472 spaces the line is 1500 bytes. Moving "ID: 5" by one byte would change what the case
    // shows.
    const std::string longLine = "desc: " + std::string(1017, 'x') + "ID: 5" + std::string(472, ' ');
    const Case cases[] = {
            {"six-line entry", "{\nID: 12\nname: \"Track pack\"\nurl: http://h/u/trackpack.upd\nsize: \"1.2 MB\"\n}\n",
             kTrackPack},
            {"keywords in capitals",
             "{\nID: 12\nNAME: \"Track pack\"\nURL: http://h/u/trackpack.upd\nSIZE: \"1.2 MB\"\n}\n", kTrackPack},
            {"CR LF line ends",
             "{\r\nID: 12\r\nname: \"Track pack\"\r\nurl: http://h/u/trackpack.upd\r\nsize: \"1.2 MB\"\r\n}\r\n",
             kTrackPack},
            {"last entry without closing brace",
             "{\nID: 12\nname: \"Track pack\"\nurl: http://h/u/trackpack.upd\nsize: \"1.2 MB\"", kTrackPack},
            {"free text, comments and blank lines around entries",
             "Updates for the game\n; a comment\n\n  \t\n{ anything here\n; inside\n\nID: 12 ; trailing comment\n"
             "name: \"Track pack\" and more\nurl: http://h/u/trackpack.upd\nsize: \"1.2 MB\"\n} tail\nmore text\n",
             kTrackPack},
            {"id on the brace line is ignored", "{ ID: 4\nname: A\nurl: http://h/a.upd\n}\n", ""},
            {"no id line", "{\nname: A\nurl: http://h/a.upd\n}\n", ""},
            {"id not a number", "{\nID: four\nurl: http://h/a.upd\n}\n", ""},
            {"negative id", "{\nID: -3\nurl: http://h/a.upd\n}\n", ""},
            {"keyword run into its value", "{\nID:4\nurl: http://h/a.upd\n}\n", ""},
            {"later id wins", "{\nID: 7\nID: 8\nurl: http://h/a.upd\n}\n", "8||||2||a.upd|http://h/a.upd\n"},
            {"number with trailing letters", "{\nID: 12abc\nurl: http://h/a.upd\n}\n",
             "12||||2||a.upd|http://h/a.upd\n"},
            {"unquoted name is one word", "{\nID: 1\nname: Track pack\nurl: x.upd\n}\n", "1|Track|||2||x.upd|x.upd\n"},
            {"quoted description keeps separators", "{\nID: 1\ndesc: \"Faster; cars, new\ttracks\"\nurl: x.upd\n}\n",
             "1||Faster; cars, new\ttracks||2||x.upd|x.upd\n"},
            {"empty size", "{\nID: 1\nsize: \"\"\nurl: x.upd\n}\n", "1|||()|2||x.upd|x.upd\n"},
            {"size without value", "{\nID: 1\nsize:\nurl: x.upd\n}\n", "1|||()|2||x.upd|x.upd\n"},
            {"deps with commas", "{\nID: 1\ndeps: 3,4,5\nurl: x.upd\n}\n", "1||||2|3,4,5|x.upd|x.upd\n"},
            {"deps with commas and spaces", "{\nID: 1\ndeps: 3, 4 ,5\nurl: x.upd\n}\n", "1||||2|3,4,5|x.upd|x.upd\n"},
            {"deps with spaces", "{\nID: 1\ndeps: 3 4 5\nurl: x.upd\n}\n", "1||||2|3,4,5|x.upd|x.upd\n"},
            {"deps lines add up", "{\nID: 1\ndeps: 3\ndeps: 4\nurl: x.upd\n}\n", "1||||2|3,4|x.upd|x.upd\n"},
            {"deps items that are not numbers", "{\nID: 1\ndeps: 3, x, ,, 5 ; 6\nurl: x.upd\n}\n",
             "1||||2|3,5,6|x.upd|x.upd\n"},
            {"brace after a value does not end the entry", "{\nname: A }\nID: 3\nurl: x.upd\n}\n",
             "3|A|||2||x.upd|x.upd\n"},
            {"brace inside an entry is an unknown key", "{\nID: 3\n{\nID: 4\nurl: x.upd\n}\n", "4||||2||x.upd|x.upd\n"},
            {"duplicate ids keep the first",
             "{\nID: 12\nname: First\nurl: a.upd\n}\n{\nID: 12\nname: Second\nurl: b.upd\n}\n",
             "12|First|||2||a.upd|a.upd\n"},
            {"line of 1500 characters is read in two", "{\n" + longLine + "\nurl: x.upd\n}\n",
             "5||" + std::string(1017, 'x') + "||2||x.upd|x.upd\n"},
            {"backslash address", "{\nID: 2\nurl: \"C:\\pkgs\\b.upd\"\n}\n", "2||||2||b.upd|C:\\pkgs\\b.upd\n"},
            {"byte-order mark before the first entry",
             "\xEF\xBB\xBF{\nID: 12\nname: \"Track pack\"\nurl: http://h/u/trackpack.upd\nsize: \"1.2 MB\"\n}\n",
             kTrackPack},
            {"byte-order mark only", "\xEF\xBB\xBF", ""},
            {"half a byte-order mark is text", "\xEF\xBB{\nID: 1\nurl: x.upd\n}\n", ""},
            {"byte-order mark past the start is text",
             "; list\n\xEF\xBB\xBF{\nID: 1\nurl: x.upd\n}\n{\nID: 2\nurl: y.upd\n}\n", "2||||2||y.upd|y.upd\n"},
            {"empty file", "", ""},
            {"comments only", "; nothing\n;{\n  ; more\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list holds plain pointers, so the records are freed before it is emptied. Both steps
        // are needed in each round: the first record of an id stands, and a leftover 12 from one
        // case would hide the 12 of the next.
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        EXPECT_EQ(Load(c.text), c.records);
    }
}

// The bytes an editor saves for the text as UTF-16 ("Unicode"): the compiler forms the pairs.
std::string Utf16Bytes(const std::u16string& text, bool bigEndian) {
    std::string bytes;
    for (char16_t unit : text) {
        // Each unit is split by itself, so a surrogate pair keeps the order of its two halves:
        // D83D DE00 becomes 3D D8 00 DE in little endian and D8 3D DE 00 in big endian.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        // The braces build the string from two characters, so the zero byte that plain letters
        // have as their high half is kept and not taken for an end.
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Catalogs as editors save them: UTF-16 with its mark in either byte order, line ends of CR
// alone. Inside, the text is UTF-8; a surrogate without its other half reads as U+FFFD.
TEST_F(CatalogTest, CatalogsInAnyEditorsEncodingReadAlike) {
    // The mark is part of the text and goes through Utf16Bytes with it, which gives FF FE or FE FF
    // to match the order of the rest. The name has characters that take two, three and four bytes
    // in UTF-8, the last one a surrogate pair.
    const std::u16string entry =
            u"\uFEFF{\nID: 12\nname: \"Ölfässer €😀\"\nurl: http://h/u/trackpack.upd\n"
            u"size: \"1.2 MB\"\n}\n";
    std::u16string windows = u"\uFEFF";   // Notepad: CR LF
    // Starts after the mark, which windows already holds; copying it again would put a second one
    // inside the text.
    for (char16_t unit : entry.substr(1)) windows += unit == u'\n' ? u"\r\n" : std::u16string(1, unit);
    // A lone high surrogate in a name, and a lone low one (\x gives the code unit as it is).
    const std::u16string lone =
            u"\uFEFF{\nID: 3\nname: \"a\xD800"
            u"b\"\nurl: x.upd\n}\n{\nID: 4\nname: \"c\xDC00\"\nurl: y.upd\n}\n";
    // The name in UTF-8, byte by byte, so the expected value does not hang on how this source is
    // encoded. The surrogate pair has to arrive as the one four-byte character F0 9F 98 80, not as
    // two of three bytes.
    const std::string named =
            "12|\xC3\x96lf\xC3\xA4sser \xE2\x82\xAC\xF0\x9F\x98\x80||(1.2 MB)|2||trackpack.upd|"
            "http://h/u/trackpack.upd\n";
    // U+FFFD in UTF-8. One stands for each lone half, and the letters around it stay: the high
    // surrogate between a and b reads as a, U+FFFD, b.
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string trackPackLines[] = {
            "{", "ID: 12", "name: \"Track pack\"", "url: http://h/u/trackpack.upd", "size: \"1.2 MB\"", "}"};
    // Puts end after the closing brace as well; the case without a last line end cuts that one
    // character off again.
    auto joined = [&](const char* end) {
        std::string text;
        for (const std::string& line : trackPackLines) text += line + end;
        return text;
    };
    // The odd byte "x" comes after the closing brace and its line end: half a unit there must
    // neither spoil the record nor add one. In the mixed case a CR LF must count as one line end,
    // beside single CRs and LFs in the same text.
    const Case cases[] = {
            {"UTF-16 LE", Utf16Bytes(entry, false), named},
            {"UTF-16 BE", Utf16Bytes(entry, true), named},
            {"UTF-16 LE with CR LF", Utf16Bytes(windows, false), named},
            {"UTF-16 BE with CR LF", Utf16Bytes(windows, true), named},
            {"UTF-16 with a lone surrogate", Utf16Bytes(lone, false),
             "3|a" + replacement + "b|||2||x.upd|x.upd\n4|c" + replacement + "|||2||y.upd|y.upd\n"},
            {"UTF-16 with an odd last byte", Utf16Bytes(entry, false) + "x", named},
            {"CR line ends", joined("\r"), kTrackPack},
            {"CR line ends, no last one", joined("\r").substr(0, joined("\r").size() - 1), kTrackPack},
            {"CR, LF and CR LF mixed",
             "{\rID: 12\nname: \"Track pack\"\r\nurl: http://h/u/trackpack.upd\r"
             "size: \"1.2 MB\"\n}\r",
             kTrackPack},
            {"UTF-8 mark with CR line ends", "\xEF\xBB\xBF" + joined("\r"), kTrackPack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that follow each other expect the same record here. If it were left in the list, a
        // case whose text was not read at all would still seem to pass.
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        EXPECT_EQ(Load(c.text), c.records);
    }
}

// The catalog is read a block at a time: a line that a block's end cuts, a piece of a long line
// and a zero byte (which ends its line) read wherever they fall.
TEST_F(CatalogTest, LinesCutByBlockEndsReadAsAnyOther) {
    // Must equal the block size of the reader: the cuts below are measured from it, and with
    // another value they would fall elsewhere than in the entry.
    const size_t kBlock = 64 * 1024;
    const std::string longLine = "desc: " + std::string(1017, 'x') + "ID: 5" + std::string(472, ' ');
    // The length 10 is given because the literal holds a zero byte, at which a plain conversion
    // would stop. The entry is 1526 bytes: 3 up to the long line, 1501 for that line and its end,
    // 10 for the name line, 12 for the rest. The zero byte ends the name at A.
    const std::string entry = "{\r\n" + longLine + "\n" + std::string("name: A\0B\n", 10) + "url: x.upd\n}";
    const std::string expected = "5|A|" + std::string(1017, 'x') + "||2||x.upd|x.upd\n";
    // The bytes of the entry that lie in the first block. For example, 2 parts the CR from its LF,
    // 1503 parts the long line from its end, 1512 cuts right after the zero byte, and 1525 leaves
    // only the closing brace for the next block. At 1528 the 1526 bytes fit before the cut.
    for (size_t before : {0, 1, 2, 3, 4, 1022, 1023, 1024, 1025, 1500, 1503, 1504, 1512, 1516, 1525, 1528}) {
        SCOPED_TRACE(before);
        // Comment lines up to where the block's end falls `before` bytes into the entry.
        std::string text;
        while (text.size() < kBlock - before) {
            // Filler lines stay at 1000 bytes or less, so none is itself read in pieces. With
            // before at 1528 there are 64008 bytes to fill: 64 lines of 1000 and one of 8.
            size_t n = std::min<size_t>(kBlock - before - text.size(), 1000);
            // A line needs two bytes for its semicolon and line end. With one byte left, n - 2
            // would wrap around to a huge count, so a bare line end fills it.
            text += n == 1 ? std::string("\n") : ";" + std::string(n - 2, 'f') + "\n";
        }
        // The same entry with CR line ends: a CR at a block's end, or a piece's, ends the line.
        std::string crEntry = entry;
        // The CR LF after the brace becomes two CRs, which adds an empty line inside the entry; it
        // must not change the record.
        std::replace(crEntry.begin(), crEntry.end(), '\n', '\r');
        // Each form comes with and without a line end after the brace, so the file also ends in
        // the middle of a line.
        for (const std::string& tail : {entry, entry + "\n", crEntry, crEntry + "\r"}) {
            for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
            engine.records.RemoveAll();
            EXPECT_EQ(Load(text + tail), expected);
        }
    }
}

// The signature lines a catalog may end with are comments wherever the reader stands: between
// entries, inside an entry the file ends, after a line read in pieces. Each is found by the
// signature's own reader, and the records are those of the catalog without them.
TEST_F(CatalogTest, EmbeddedSignatureLinesReadAsComments) {
    // One key pair serves all cases. The public key is not used further: the test is about where
    // the signature lines are found and how the catalog reader takes them, not about verifying
    // them.
    SecretKey secret;
    PublicKey publicKey;
    ASSERT_TRUE(GenerateKeyPair(secret, publicKey));
    // Left open on purpose: a case adds the brace itself, or lets the signature lines fall inside
    // the entry.
    const std::string entry = "{\nID: 12\nname: \"Track pack\"\nurl: http://h/u/trackpack.upd\nsize: \"1.2 MB\"\n";
    // The description of 1023 bytes fills one piece exactly, so its line end is still to be read
    // when the signature lines follow. The line of 1500 spaces ends in a second, shorter piece.
    // Either way the next line must be seen as starting afresh, or its comment sign would not
    // count.
    const Case cases[] = {
            {"after the last entry", entry + "}\n", kTrackPack},
            {"inside an entry without its closing brace", entry, kTrackPack},
            {"after a line of 1023 bytes", entry + "desc: " + std::string(1017, 'x') + "\n",
             "12|Track pack|" + std::string(1017, 'x') + "|(1.2 MB)|2||trackpack.upd|http://h/u/trackpack.upd\n"},
            {"after a line of 1500 bytes", entry + "}\n" + std::string(1500, ' ') + "\n", kTrackPack},
            {"after CR LF line ends",
             "{\r\nID: 12\r\nname: \"Track pack\"\r\nurl: http://h/u/trackpack.upd\r\n"
             "size: \"1.2 MB\"\r\n",
             kTrackPack},
    };
    // An untrusted comment that tries to read as an entry's keys.
    for (const char* untrusted : {"signature from updtool secret key", "} { ID: 13 url: http://h/evil.upd"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + untrusted);
            Signature signature;
            std::string error;
            ASSERT_TRUE(SignData(secret, c.text, "serial:1", untrusted, signature, error)) << error;
            // The signature is made over the text alone and its lines are added after, so the
            // signed length checked below must be the size of the text without them.
            const std::string bytes = c.text + EmbeddedSignatureLines(signature);
            EmbeddedSignature found;
            std::istringstream in(bytes);
            ASSERT_EQ(EMBEDDED_FOUND, FindEmbeddedSignature(in, found, error)) << error;
            EXPECT_EQ(c.text.size(), found.signedBytes);
            for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
            engine.records.RemoveAll();
            // Read as keys, the second comment would close the open entry and start one with id
            // 13, or replace its address. The unchanged records show that neither happens.
            EXPECT_EQ(Load(bytes), c.records);
        }
    }
}

// An address without a usable file name would put the package outside the download folder
// or on the folder itself: the record is listed as unusable instead.
TEST_F(CatalogTest, AddressWithoutFileNameFailsTheRecord) {
    // An address that ends in a separator leaves an empty name, while "." and ".." name a folder.
    // The first row stands for an entry with no url line at all, the last for a url line with an
    // empty quoted value.
    const char* urls[] = {"", "http://h/pkgs/", "C:\\pkgs\\", "http://h/pkgs/..", "http://h/pkgs/.", "..", "\"\""};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        std::string entry =
                std::string("{\nID: 4\nname: Pack\n") + (*url ? std::string("url: ") + url + "\n" : "") + "}\n";
        Load(entry);
        // Stops the test here if the record was dropped instead of listed, since the next line
        // takes the first one.
        ASSERT_EQ(engine.records.GetSize(), 1);
        const TUDRecord* r = engine.records[0];
        EXPECT_EQ(r->status, STATUS_FAILED);
        EXPECT_EQ(r->description, "Couldn't strip filename from URL");
        // Nothing was appended to the folder, so the path names no file.
        EXPECT_EQ(r->packagePath, engine.downloadFolder);
    }
}

// An installed update read back from the store shows the list's size text; a downloaded one,
// whose package passed its checks, shows none.
TEST_F(CatalogTest, ListedIdsHideCatalogEntries) {
    // Both records are listed before the catalog is read, as they would be from the store, and
    // have neither address nor package path.
    TUDRecord* installed = new TUDRecord(STATUS_INSTALLED);
    installed->MarkInstalled("Old", 12);
    engine.records.Add(installed);
    TUDRecord* downloaded = new TUDRecord(STATUS_DOWNLOADED);
    downloaded->id = 14;
    downloaded->name = "Here";
    engine.records.Add(downloaded);
    // Id 12 keeps its name and status 0 and takes only the size from the catalog; id 14 keeps
    // status 1 and takes nothing. Only 13 is new, and it goes to the end of the list, after 14.
    EXPECT_EQ(
            Load("{\nID: 12\nname: New\nurl: a.upd\nsize: \"2 MB\"\n}\n{\nID: 13\nname: Other\nurl: b.upd\n}\n"
                 "{\nID: 14\nname: Fetched\nurl: c.upd\nsize: \"3 MB\"\n}\n"),
            "12|Old|This update was successfully installed.|(2 MB)|0|||\n14|Here|||1|||\n13|Other|||2||b.upd|b.upd\n");
}

TEST_F(CatalogTest, NoPathOrNoFileGivesNothing) {
    // An empty path and a missing file are both taken quietly, and the list stays as it was.
    engine.LoadCatalog("");
    engine.LoadCatalog(dir.File("missing.cat"));
    EXPECT_EQ(engine.records.GetSize(), 0);
}

// sha256: and bytes: are taken as given; a value no package can match makes the entry unusable.
TEST_F(CatalogTest, DigestKeys) {
    const std::string hex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // The last two fields are compared only for usable rows. An empty sha256 and a bytes of -1
    // mean the catalog gave none, which is why a length of 0 has to stay apart from no length.
    // Describe() shows neither field, so this test has its own row type.
    struct Row {
        const char* what;
        std::string lines;
        bool usable;
        std::string sha256;
        int64_t bytes;
    } rows[] = {
            {"none", "", true, "", -1},
            {"both", "sha256: " + hex + "\nbytes: 0\n", true, hex, 0},
            {"quoted, capitals",
             "SHA256: \"" + std::string("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855") +
                     "\"\nBYTES: 9223372036854775807\n",
             true, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", INT64_MAX},
            {"digest cut short", "sha256: " + hex.substr(1) + "\n", false, "", -1},
            {"digest not hex", "sha256: " + hex.substr(1) + "g\n", false, "", -1},
            {"empty digest", "sha256:\n", false, "", -1},
            {"negative length", "bytes: -1\n", false, "", -1},
            {"length too large", "bytes: 9223372036854775808\n", false, "", -1},
            {"length with a unit", "bytes: 12KB\n", false, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (int i = 0; i < engine.records.GetSize(); ++i) delete engine.records[i];
        engine.records.RemoveAll();
        // The id, name and address are good in every row, so a failed record can only come from
        // the digest lines. For "digest not hex" one digit is cut and a "g" added: the length is
        // right again and only the letter is wrong.
        Load("{\nID: 4\nname: Pack\nurl: http://h/a.upd\n" + row.lines + "}\n");
        ASSERT_EQ(engine.records.GetSize(), 1);
        const TUDRecord* r = engine.records[0];
        EXPECT_EQ(r->status, row.usable ? STATUS_AVAILABLE : STATUS_FAILED);
        if (!row.usable) {
            EXPECT_EQ(r->description, BROKEN_DIGEST);
            continue;
        }
        // The digest is kept in the case it was written in, so the row in capitals expects
        // capitals, and code that compares digests has to allow for both.
        EXPECT_EQ(r->sha256, row.sha256);
        EXPECT_EQ(r->bytes, row.bytes);
    }
}

}   // namespace
