// Update packages: checksum, round trip, the failure table, destinations and broken packages.
#include "crypto/Sha256.h"
#include "installer/Package.h"

#include "chunkfile/TagId.h"
#include "model/TUDRecord.h"
#include "tests/chunkfile/ChunkBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// These tests build update packages in a temporary folder, open them again and check what comes
// back: the record's fields and status, the message boxes asked for, and the files left on disk.
// Packages come either from the program's own writer or from hand-built chunks, the latter where a
// test needs a layout the writer would not give. A separate checksum loop here supplies the
// expected values, so the program's checksum is not measured against itself. Opening can add a
// payload or remove the package, so loops that reuse the download folder restore its contents
// between cases.
const char* const CORRUPT = "Failed CRC test. Currupt .upd file";

bool Exists(const std::string& path) { return std::ifstream(path).is_open(); }

// The checksum loop as first written: 4-byte groups into a buffer that keeps old bytes.
uint32_t ReferenceCrc(const std::string& bytes) {
    // Lookup table of the reflected CRC-32: entry i is what eight shift steps make of byte i, so
    // the loop below takes in a whole byte with one lookup.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // Without this return the loop would still run once on the zeroed group and give a value other
    // than 0 for an empty input.
    if (bytes.empty()) return 0;
    uint32_t reg = 0xFFFFFFFFu;
    unsigned char group[4] = {0, 0, 0, 0};
    size_t at = 0;
    bool atEnd = false;
    while (!atEnd) {
        // The position never passes the size, so the subtraction cannot wrap. When the length is a
        // multiple of 4, the last round reads 0 bytes: "abcd" gives one read of 4 and then one of
        // 0.
        size_t n = std::min<size_t>(4, bytes.size() - at);
        if (n < 4) atEnd = true;   // a short (or empty) read meets the end
        // A read of 0 bytes leaves the previous group in place, so its first byte is counted
        // again: "abcd" feeds 'a' twice, while "abcde" feeds 'a' and then 'e'.
        for (size_t i = 0; i < n; ++i) group[i] = static_cast<unsigned char>(bytes[at + i]);
        at += n;
        // Only the first byte of a group enters the sum. Changes to the other three go unnoticed,
        // which several tests below rely on.
        reg = table[(reg ^ group[0]) & 0xFF] ^ (reg >> 8);
    }
    return ~reg;
}

// Gives each test its own temporary folder with downloads/ and source/ in it, plus the folders and
// the recorded message boxes that the openings work with. The payload is made in source/, so a
// payload.bin in downloads/ can only come from an opening or from the test itself.
class PackageTest : public TempDirTest {
protected:
    PackageTest() {
        std::filesystem::create_directories(dir.File("downloads"));
        std::filesystem::create_directories(dir.File("source"));
        // The trailing separator belongs to the value: tests expect the payload's path to be this
        // text followed directly by the file name.
        folders.downloadFolder = dir.File("downloads/");
        folders.installFolder = "E:\\Game\\";
    }

    // A package made by WritePackage from a payload in source/.
    std::string MakePackage(const std::string& payload, const std::string& packageName = "pack.upd") {
        std::string source = dir.File("source/payload.bin");
        WriteFileBytes(source, payload);
        TUDRecord record(STATUS_AVAILABLE);
        record.name = "Package name";
        record.id = 12;
        record.description = "Adds a track";
        record.destination = "<INSTALLDIR>\\data";
        // The list holds the record's own id, 12, too; the round trip expects it back unfiltered.
        record.requires = {7, 9, 12};
        record.sizeText = "1.2 MB";
        record.installType = INSTALL_UNZIP;
        record.payloadPath = source;
        // The checksum must be in the record before the package is written, since the writer takes
        // it from there. A helper that returns a value cannot use the ASSERT macros, so a failure
        // here is reported and the helper goes on.
        EXPECT_TRUE(ComputeFileCrc(source.c_str(), record.crc));
        std::string path = dir.File("downloads/" + packageName);
        WritePackage(record, path);
        EXPECT_EQ(path, record.packagePath);
        return path;
    }

    // Opens a package the way a catalog entry would, with a name already set but no listed id. The
    // old name matters when opening fails: the message box shows it unless the package's own name
    // was read first.
    std::unique_ptr<TUDRecord> Open(const std::string& path, int status, const std::string& oldName = "Catalog name") {
        auto record = std::make_unique<TUDRecord>(status);
        record->name = oldName;
        OpenPackage(*record, path, folders);
        return record;
    }

    PackageFolders folders;
    RecordingMessageBoxes boxes;
};

// The values follow from taking one byte per group of 4. "abc" is a single short group and gives
// the plain CRC-32 of "a"; "abcd" gives that of "aa", because the empty read at the end repeats
// the sample; "abcdefgh" gives that of "aee".
TEST(SampledCrc, KnownValues) {
    struct Row {
        std::string bytes;
        uint32_t crc;
    };
    const Row rows[] = {
            {"", 0u}, {"abc", 0xE8B7BE43u}, {"abcd", 0x078A19D7u}, {"abcde", 0x00E7DDCEu}, {"abcdefgh", 0x93067230u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        SampledCrc sum;
        sum.Feed(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(row.crc, sum.Value());
        EXPECT_EQ(row.crc, ReferenceCrc(row.bytes));
    }
}

TEST_F(PackageTest, FileChecksumMatchesTheGroupLoopAtEverySplit) {
    // Sizes around the read block, where groups straddle two reads, and around the sample
    // buffer's 16 KiB of groups.
    const size_t block = 256 * 1024;
    // Around a block of 262144 bytes the last group has 3, 0, 1, 2 or 3 bytes. The size of exactly
    // one block is the case where the final sample repeats, 65537 samples from 65536 groups.
    for (size_t size :
         {size_t(1), size_t(5), size_t(63), block - 1, block, block + 1, block + 2, block + 3, 3 * block + 4,
          size_t(1000001), size_t(4 << 20), size_t((5 << 20) + 14), size_t((6 << 20) + 3)}) {
        SCOPED_TRACE(size);
        std::string bytes = PatternBytes(size, static_cast<unsigned>(size));
        std::string path = dir.File("data.bin");
        WriteFileBytes(path, bytes);
        uint32_t crc = 0;
        ASSERT_TRUE(ComputeFileCrc(path.c_str(), crc));
        EXPECT_EQ(ReferenceCrc(bytes), crc);

        // Fed in odd pieces.
        SampledCrc pieces;
        // Pieces of 7 do not line up with groups of 4: the second piece starts at offset 7, inside
        // the group 4 to 7, so the next sample, offset 8, is its second byte. The sum has to carry
        // its place in the group from one call to the next.
        for (size_t at = 0; at < bytes.size(); at += 7)
            pieces.Feed(bytes.data() + at, std::min<size_t>(7, bytes.size() - at));
        EXPECT_EQ(crc, pieces.Value());
    }
    // The odd starting value shows that a file that cannot be opened yields false and leaves the
    // caller's variable untouched.
    uint32_t crc = 123;
    EXPECT_FALSE(ComputeFileCrc(dir.File("missing.bin").c_str(), crc));
    EXPECT_EQ(123u, crc);
}

TEST_F(PackageTest, WrittenPackageOpensWithItsFields) {
    const std::string payload = PatternBytes(5000, 1);
    std::string path = MakePackage(payload);

    // The layout the updater's peers expect.
    std::vector<int32_t> tags;
    // Walks the chunks directly instead of opening the package, so the order on disk is checked
    // apart from the reader.
    for (const auto& top : Children(ReadFileBytes(path)))
        if (top.first == UPDATEDATA.Id())
            for (const auto& field : Children(top.second)) tags.push_back(field.first);
    // 5005 appears once for each of the three required ids. The checksum 5003 and the file name
    // 5007 come ahead of the payload 5008; a package with its name after the payload is refused in
    // the failure table.
    EXPECT_EQ((std::vector<int32_t>{5000, 5001, 5002, 5004, 5005, 5005, 5005, 5003, 5009, 5006, 5007, 5008}), tags);

    auto record = Open(path, STATUS_AVAILABLE);
    EXPECT_EQ(STATUS_DOWNLOADED, record->status);
    EXPECT_EQ("Package name", record->name);
    EXPECT_EQ(12, record->id);
    EXPECT_EQ("Adds a track", record->description);
    // The placeholder gives way to the install folder, the one backslash after it is dropped
    // because the folder ends in its own, and a slash is added at the end.
    EXPECT_EQ("E:\\Game\\data/", record->destination);
    EXPECT_EQ((std::vector<int32_t>{7, 9, 12}), record->requires);
    EXPECT_EQ(ReferenceCrc(payload), record->crc);
    EXPECT_EQ(INSTALL_UNZIP, record->installType);
    EXPECT_EQ("payload.bin", record->fileName);
    EXPECT_EQ(dir.File("downloads/payload.bin"), record->payloadPath);
    EXPECT_EQ("", record->sizeText);
    EXPECT_EQ(path, record->packagePath);
    EXPECT_TRUE(ReadFileBytes(record->payloadPath) == payload);
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(boxes.boxes.empty());

    // Required ids from the catalog stay in front of the package's; none is listed twice.
    struct RequiresCase {
        // For example, a catalog list of 9, 7 meets the package's 7, 9, 12: the first two are
        // already there, so only 12 is appended and the result is 9, 7, 12.
        std::vector<int32_t> listed, opened;
    } cases[] = {
            {{1}, {1, 7, 9, 12}},
            {{9, 7}, {9, 7, 12}},
            {{7, 9, 12}, {7, 9, 12}},
    };
    for (const RequiresCase& c : cases) {
        SCOPED_TRACE(c.listed.size());
        auto fromCatalog = std::make_unique<TUDRecord>(STATUS_AVAILABLE);
        fromCatalog->requires = c.listed;
        OpenPackage(*fromCatalog, path, folders);
        EXPECT_EQ(c.opened, fromCatalog->requires);
    }
}

TEST_F(PackageTest, PayloadAlreadyInPlace) {
    const std::string payload = PatternBytes(400, 2);
    std::string path = MakePackage(payload);
    std::string target = dir.File("downloads/payload.bin");

    // Same checksum (byte 1 is not sampled) but other contents: left alone, so not extracted.
    std::string sameSum = payload;
    // Byte 1 lies in the first group, of which only byte 0 is sampled, so the contents differ
    // while the checksum stays equal. That tells a file left alone from one extracted again, which
    // an identical copy could not.
    sameSum[1] = static_cast<char>(sameSum[1] ^ 0x55);
    WriteFileBytes(target, sameSum);
    auto kept = Open(path, STATUS_DOWNLOADED);
    EXPECT_EQ(STATUS_DOWNLOADED, kept->status);
    EXPECT_TRUE(ReadFileBytes(target) == sameSum);
    EXPECT_EQ(INSTALL_UNZIP, kept->installType);

    // A file with another checksum is replaced by the package's payload.
    WriteFileBytes(target, "stale");
    auto replaced = Open(path, STATUS_DOWNLOADED);
    EXPECT_EQ(STATUS_DOWNLOADED, replaced->status);
    EXPECT_TRUE(ReadFileBytes(target) == payload);
}

// With the publisher's key in place, or a digest in the package's entry, a file planted under
// the payload's name never stands for it, however well its sampled checksum matches.
TEST_F(PackageTest, APresentPayloadIsNotTrustedUnderAKeyOrADigest) {
    const std::string payload = PatternBytes(400, 2);
    std::string path = MakePackage(payload);
    std::string target = dir.File("downloads/payload.bin");
    std::string planted = payload;
    // Changes bytes 1, 5, 9 and so on, while the samples are at 0, 4, 8: a quarter of the file
    // differs and the sampled checksum still matches.
    for (size_t i = 1; i < planted.size(); i += 4) planted[i] = static_cast<char>(planted[i] ^ 0x55);
    struct Case {
        const char* what;
        bool keyInPlace;
        bool digest;
    } cases[] = {
            {"key in place", true, false},
            {"entry with a digest", false, true},
    };
    // This is the digest of the package file as a whole, not of the payload inside it.
    std::string sha256;
    uint64_t bytes = 0;
    ASSERT_TRUE(Sha256File(path, sha256, bytes));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(target, planted);
        PackageFolders strict = folders;
        // In the digest case this stays true, so the digest alone has to keep the planted file
        // from being used.
        strict.trustPresentPayload = !c.keyInPlace;
        // Where only the updater writes: nobody who may write the download folder reaches it.
        std::filesystem::create_directories(dir.File("private"));
        strict.payloadFolder = dir.File("private/");
        TUDRecord record(STATUS_AVAILABLE);
        if (c.digest) record.sha256 = sha256;
        OpenPackage(record, path, strict);
        EXPECT_EQ(STATUS_DOWNLOADED, record.status);
        EXPECT_TRUE(ReadFileBytes(record.payloadPath) == payload);
        // Written under a name of the updater's own, in a folder made for this opening beside
        // the store; the planted file is left as it is.
        EXPECT_NE(record.payloadPath, target);
        // A find result of 0 means the path starts with this text; what follows the prefix differs
        // per opening and is left open.
        EXPECT_EQ(0u, record.payloadPath.str().find(dir.File("private/payload.bin.part-"))) << record.payloadPath.str();
        EXPECT_TRUE(IsInstallsOwnPayload(record.payloadPath)) << record.payloadPath.str();
        EXPECT_TRUE(ReadFileBytes(target) == planted);
        RemovePayload(record.payloadPath);
    }
}

// Every refusal names its cause once, with what was expected and what was found; the package goes.
TEST_F(PackageTest, EveryRefusalSaysWhy) {
    const std::string payload = PatternBytes(5000, 4);
    std::string sha256;
    uint64_t bytes = 0;
    std::string whole = ReadFileBytes(MakePackage(payload));
    ASSERT_TRUE(Sha256File(dir.File("downloads/pack.upd"), sha256, bytes));
    std::string flipped = whole;
    // Four neighbouring bytes cover every position within a group, so exactly one is sampled
    // wherever the payload starts in the package. The payload is the last chunk and 5000 bytes
    // long, so 2000 bytes from the end is well inside it.
    for (size_t at = flipped.size() - 2000; at < flipped.size() - 1996; ++at) flipped[at] ^= 0x01;   // one is sampled
    // Each row sets off one check and leaves the others out: an empty digest, or -1 for the length
    // or the id, means nothing is expected there.
    struct Row {
        const char* what;
        std::string bytes;
        std::string sha256;
        int64_t size;
        int32_t id;
        const char* cause;
    } rows[] = {
            {"another SHA-256", whole, std::string(64, 'a'), -1, -1, "its SHA-256 is "},
            {"another length", whole, "", static_cast<int64_t>(bytes) + 1, -1, " bytes, the list says "},
            {"cut short", whole.substr(0, whole.size() - 100), "", -1, -1, "cut short"},
            {"no package", "plain text", "", -1, -1, "not an update package"},
            {"another update", whole, "", -1, 99, "it holds update 12, not 99"},
            {"payload checksum", flipped, "", -1, -1, "its payload's checksum is "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.File("downloads/pack.upd");
        // Written anew for each row, since the refusal before it removed the file.
        WriteFileBytes(path, row.bytes);
        PackageCheck check;
        check.id = row.id;
        check.sha256 = row.sha256;
        check.bytes = row.size;
        check.folders = folders;
        PackageOpening opening = OpenPackageFile(path, check);
        EXPECT_FALSE(opening.usable);
        EXPECT_NE(opening.cause.find(row.cause), std::string::npos) << opening.cause;
        EXPECT_NE(opening.cause.find(path), std::string::npos) << opening.cause;
        EXPECT_FALSE(Exists(path));
        EXPECT_FALSE(Exists(dir.File("downloads/payload.bin")));
    }
}

// A payload with the right checksum already lies in the folder, so the reader passes over chunk
// 5008 without extracting it. It must still land exactly on the chunk behind it, or the install
// type and the id placed there would be lost.
TEST_F(PackageTest, FieldsAfterASkippedPayloadAreRead) {
    const std::string payload = "0123456789";
    WriteFileBytes(dir.File("downloads/p.bin"), payload);
    // Built by hand because the writer puts the payload last. The stored name is a full Windows
    // path, of which only the part after the last separator is used.
    std::string bytes =
            Container(5, Version() + Container(105, IntChunk(5003, static_cast<int32_t>(ReferenceCrc(payload))) +
                                                            TextChunk(5007, "C:\\dist\\p.bin") + Chunk(5008, payload) +
                                                            IntChunk(5006, 2) + IntChunk(5001, 33)));
    WriteFileBytes(dir.File("downloads/hand.upd"), bytes);
    auto record = Open(dir.File("downloads/hand.upd"), STATUS_DOWNLOADED);
    EXPECT_EQ(STATUS_DOWNLOADED, record->status);
    EXPECT_EQ(INSTALL_RUN, record->installType);
    EXPECT_EQ(33, record->id);
    EXPECT_EQ("p.bin", record->fileName);
    EXPECT_EQ("", record->destination);   // no destination chunk: nothing to resolve
}

// One broken package and what its refusal should look like. The same rows are run for both
// starting statuses; the box name counts only for the available one.
struct FailureRow {
    const char* what;
    std::string bytes;   // the package; empty: no package file at all
    const char* boxName;   // the name the box speaks of
    bool payloadStays;   // a payload file is left in the download folder
};

TEST_F(PackageTest, FailureTable) {
    const std::string payload = PatternBytes(300, 3);
    const std::string good = ReadFileBytes(MakePackage(payload));
    // The first row stands for a package that is not there, so the one just made has to go once
    // its bytes are read.
    std::filesystem::remove(dir.File("downloads/pack.upd"));
    const int32_t sum = static_cast<int32_t>(ReferenceCrc(payload));
    auto data = [&](const std::string& fields) { return Container(5, Version() + Container(105, fields)); };
    const std::string named = TextChunk(5000, "Package name");
    // The payload is the last chunk, so the lost 10 bytes are all payload and the name before it
    // can still be read.
    const std::string cut = good.substr(0, good.size() - 10);

    // The expected box name shows how far reading got: rows refused before the update's fields are
    // reached keep the catalog's name, later ones have taken over the package's.
    const FailureRow rows[] = {
            {"missing package", "", "Catalog name", false},
            {"not a chunk file", "just some text, no chunks", "Catalog name", false},
            {"another file type", Container(1, Version() + Container(105, named)), "Catalog name", false},
            {"version 2", Container(5, Version(2) + Container(105, named)), "Catalog name", false},
            {"no UPDATEDATA", Container(5, Version() + named), "Catalog name", false},
            {"checksum differs",
             data(named + IntChunk(5003, sum ^ 1) + TextChunk(5007, "p.bin") + Chunk(5008, payload)), "Package name",
             false},
            {"no payload", data(named + IntChunk(5003, sum) + TextChunk(5007, "p.bin")), "Package name", false},
            {"payload cut short", cut, "Package name", false},
            {"file name after the payload",
             data(named + IntChunk(5003, sum) + Chunk(5008, payload) + TextChunk(5007, "p.bin")), "Package name",
             false},
            {"file name ..", data(named + IntChunk(5003, sum) + TextChunk(5007, "x/..") + Chunk(5008, payload)),
             "Package name", false},
            {"file name .", data(named + IntChunk(5003, sum) + TextChunk(5007, ".") + Chunk(5008, payload)),
             "Package name", false},
            // Device names on Windows, refused on every platform: packages travel.
            {"file name NUL", data(named + IntChunk(5003, sum) + TextChunk(5007, "NUL") + Chunk(5008, payload)),
             "Package name", false},
            {"file name con.txt", data(named + IntChunk(5003, sum) + TextChunk(5007, "con.txt") + Chunk(5008, payload)),
             "Package name", false},
            {"file name COM1", data(named + IntChunk(5003, sum) + TextChunk(5007, "dir\\COM1") + Chunk(5008, payload)),
             "Package name", false},
            {"file name ends with a separator",
             data(named + IntChunk(5003, sum) + TextChunk(5007, "dir\\") + Chunk(5008, payload)), "Package name",
             false},
    };
    // The starting status decides how a failure is told. A record already marked downloaded turns
    // to failed and carries the text in its description; an available one stays available, so it
    // can be fetched again, and a box speaks instead.
    for (int status : {STATUS_DOWNLOADED, STATUS_AVAILABLE}) {
        for (const FailureRow& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (status == STATUS_DOWNLOADED ? " (downloaded)" : " (available)"));
            std::string path = dir.File("downloads/pack.upd");
            // A row without bytes relies on the round before having left no package behind.
            if (!row.bytes.empty()) WriteFileBytes(path, row.bytes);
            boxes.boxes.clear();
            auto record = Open(path, status);
            EXPECT_FALSE(Exists(path));
            if (status == STATUS_DOWNLOADED) {
                EXPECT_EQ(STATUS_FAILED, record->status);
                // The text is compared letter for letter, so a change to its wording has to be
                // made in the program and in the constant together.
                EXPECT_EQ(CORRUPT, record->description);
                EXPECT_TRUE(boxes.boxes.empty());
            } else {
                EXPECT_EQ(STATUS_AVAILABLE, record->status);
                // Stops here if the count is wrong, because the lines below read the first box.
                ASSERT_EQ(1u, boxes.boxes.size());
                EXPECT_EQ(std::string(row.boxName) + " did not survive the download. Try downloading it again.",
                          boxes.boxes[0].text);
                EXPECT_EQ("Error", boxes.boxes[0].caption);
                EXPECT_EQ(MB_BUTTONS_OK, boxes.boxes[0].buttons);
                EXPECT_EQ(MB_ICON_NONE, boxes.boxes[0].icon);
            }
            // Nothing is left, not even a partial payload, and never outside the download folder.
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(dir.File("downloads")))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(row.payloadStays ? 1u : 0u, left.size());
            for (const auto& name : left) std::filesystem::remove_all(dir.File("downloads/" + name));
            // A file name such as "." would make the payload's path the download folder itself, so
            // cleaning up after the failure must not take the folder along.
            EXPECT_TRUE(std::filesystem::exists(dir.File("downloads")));
        }
    }
}

// A package fetched for entry 3 that says it is update 12 is not entry 3's package.
TEST_F(PackageTest, IdOtherThanTheListedOneFails) {
    std::string path = MakePackage(PatternBytes(500, 4));
    TUDRecord record(STATUS_AVAILABLE);
    // The package made above carries id 12, so this listed id is what makes an otherwise sound
    // package fail.
    record.id = 3;
    record.name = "Catalog name";
    OpenPackage(record, path, folders);
    EXPECT_EQ(STATUS_AVAILABLE, record.status);
    // The record keeps the id it was listed under, even though the box already uses the name read
    // from the package.
    EXPECT_EQ(3, record.id);
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Package name did not survive the download. Try downloading it again.", boxes.boxes[0].text);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("downloads")));

    // The same package found in the folder, with no listed id to match, is usable.
    path = MakePackage(PatternBytes(500, 4));
    auto found = Open(path, STATUS_DOWNLOADED);
    EXPECT_EQ(STATUS_DOWNLOADED, found->status);
    EXPECT_EQ(12, found->id);
}

// The placeholder counts only at the very start and in exact case; other text passes through
// unchanged. One separator after it is dropped, the rest is joined to the install folder, and a
// slash is added if the rest lacks one. With nothing after the placeholder the install folder is
// returned as it is, so an empty folder gives an empty result.
TEST(Destination, Resolution) {
    struct Row {
        const char* destination;
        const char* installFolder;
        const char* resolved;
    };
    const Row rows[] = {
            {"<INSTALLDIR>\\data", "E:\\Game\\", "E:\\Game\\data/"},
            {"<INSTALLDIR>/data/", "E:\\Game\\", "E:\\Game\\data/"},
            {"<INSTALLDIR>", "E:\\Game\\", "E:\\Game\\"},
            {"<INSTALLDIR>\\\\data", "E:\\Game\\", "E:\\Game\\\\data/"},   // only one separator goes
            {"<INSTALLDIR>data", "/opt/game/", "/opt/game/data/"},
            {"E:\\Other", "E:\\Game\\", "E:\\Other"},   // no separator added
            {"x<INSTALLDIR>\\data", "E:\\Game\\", "x<INSTALLDIR>\\data"},
            {"<installdir>\\data", "E:\\Game\\", "<installdir>\\data"},   // exact case only
            {"<INSTALLDIR>", "", ""},
            {"<INSTALLDIR>\\", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination);
        EXPECT_EQ(row.resolved, ResolveDestination(row.destination, row.installFolder).Str());
    }
}

TEST_F(PackageTest, DestinationThatReducesToNothing) {
    std::string path = MakePackage("abc");
    // MakePackage's destination has a folder after the placeholder; this one has none.
    const std::string bytes =
            Container(5, Version() + Container(105, TextChunk(5004, "<INSTALLDIR>") +
                                                            IntChunk(5003, static_cast<int32_t>(ReferenceCrc("abc"))) +
                                                            TextChunk(5007, "a.bin") + Chunk(5008, "abc")));
    // Replaces the package just made; that call serves here for its path.
    WriteFileBytes(path, bytes);
    // With no install folder the bare placeholder resolves to an empty text, as in the last rows
    // of the resolution table.
    folders.installFolder = "";
    // Unlike a damaged package, this ends as failed from either status and without a box. The
    // second round opens the very file the first one left.
    for (int status : {STATUS_DOWNLOADED, STATUS_AVAILABLE}) {
        SCOPED_TRACE(status);
        auto record = Open(path, status);
        EXPECT_EQ(STATUS_FAILED, record->status);
        EXPECT_EQ("Couldn't build destination directory", record->description);
        EXPECT_TRUE(Exists(path));   // the package stays
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST_F(PackageTest, CutAtEveryOffsetOrFlippedStaysInItsFolder) {
    // Kept short because every byte of the package is cut at once and flipped with three masks,
    // each opened from two statuses.
    const std::string payload = PatternBytes(64, 4);
    const std::string good = ReadFileBytes(MakePackage(payload));
    const std::string path = dir.File("downloads/pack.upd");
    // A payload left by an earlier round could match the checksum and be kept, hiding what the
    // current bytes do, so each round starts from an empty folder.
    auto clearDownloads = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("downloads")))
            std::filesystem::remove_all(entry.path());
    };
    // Runs from an empty file to one that lacks just its last byte. All of them must fail, since
    // the final byte belongs to the payload.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        clearDownloads();
        WriteFileBytes(path, good.substr(0, cut));
        auto record = Open(path, STATUS_DOWNLOADED);
        EXPECT_EQ(STATUS_FAILED, record->status);
        EXPECT_FALSE(Exists(path));
    }
    for (size_t at = 0; at < good.size(); ++at) {
        // Flips the lowest bit, the highest bit and all bits of the byte, so length and tag bytes
        // see both small and very large changes.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE("flip at " + std::to_string(at) + " mask " + std::to_string(mask));
            clearDownloads();
            std::string bytes = good;
            bytes[at] = static_cast<char>(bytes[at] ^ mask);
            WriteFileBytes(path, bytes);
            for (int status : {STATUS_DOWNLOADED, STATUS_AVAILABLE}) {
                boxes.boxes.clear();
                auto record = Open(path, status);
                // A flip need not be noticed: one in an unsampled payload byte or in a letter of
                // the description can pass. So the test fixes no outcome per offset, but checks
                // that whichever one results is consistent.
                if (record->status == STATUS_DOWNLOADED) {
                    // Passed: the payload is in the download folder and matches the checksum.
                    uint32_t crc = 0;
                    EXPECT_TRUE(ComputeFileCrc(record->payloadPath.c_str(), crc));
                    EXPECT_EQ(record->crc, crc);
                    // The flip may have changed the stored file name, so the expected path is
                    // built from the name the record now holds.
                    EXPECT_EQ(dir.File("downloads/") + record->fileName, record->payloadPath);
                } else if (record->status == STATUS_FAILED) {
                    // A record that began as available must not end as failed here; its failures
                    // belong in the last branch, with one box.
                    EXPECT_EQ(status, STATUS_DOWNLOADED);
                    EXPECT_FALSE(Exists(path));
                } else {
                    EXPECT_EQ(1u, boxes.boxes.size());
                    EXPECT_FALSE(Exists(path));
                }
                // The opening may have removed the package, and the second status needs the same
                // bytes again.
                WriteFileBytes(path, bytes);
            }
            // Nothing was written beside the download folder.
            size_t entries = 0;
            // A damaged file name that led out of the download folder to the level above would
            // show up here as a third entry.
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                (void)entry;
                ++entries;
            }
            EXPECT_EQ(2u, entries);   // downloads/ and source/
        }
    }
}

}   // namespace
