// The package stream: fields and payload from bytes in any block sizes, broken and cut packages, failed writes.
#include "installer/PackageStream.h"

#include "crypto/Sha256.h"
#include "installer/Package.h"
#include "model/TUDRecord.h"
#include "tests/chunkfile/ChunkBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// Tag ids as package files spell them.
const uint32_t kFileType = 5, kData = 105, kName = 5000, kId = 5001, kDesc = 5002, kCrc = 5003, kDest = 5004,
               kRequires = 5005, kType = 5006, kFileName = 5007, kPayload = 5008, kSize = 5009;

std::string Data(const std::string& fields, const std::string& before = Version(), const std::string& after = "") {
    return Container(kFileType, before + Container(kData, fields) + after);
}

class PackageStreamTest : public TempDirTest {
protected:
    // Feeds bytes in blocks of the given size; the payload goes to payload.part, asked for once
    // per payload chunk.
    PackageRead Run(const std::string& bytes, size_t block, Sha256* hash = nullptr) {
        asked.clear();
        PackageStream stream(
                [&](const PackageFields& soFar, uint64_t offset, uint32_t length) {
                    asked.push_back(soFar.storedFileName.value_or("-") + "@" + std::to_string(offset) + "+" +
                                    std::to_string(length));
                    PayloadWanted wanted;
                    wanted.writeTo = Part(asked.size());
                    return wanted;
                },
                hash);
        for (size_t at = 0; at < bytes.size(); at += block)
            stream.Feed(bytes.data() + at, std::min(block, bytes.size() - at));
        return stream.End();
    }
    std::string Part(size_t n) const { return dir.File("payload" + std::to_string(n) + ".part"); }

    std::vector<std::string> asked;
};

// A package as WritePackage makes it, fed in every block size and from its file: every field,
// the payload written once with its checksum, and the digest of the whole package.
TEST_F(PackageStreamTest, RealPackageInAnyBlockSizes) {
    // Not a multiple of 4 (the checksum's groups), over the file reader's block.
    const std::string payload = PatternBytes((1u << 20) + 3, 7);
    WriteFileBytes(dir.File("payload.bin"), payload);
    TUDRecord record(STATUS_AVAILABLE);
    record.name = "Stream";
    record.id = 4;
    record.description = "Reads as it comes";
    record.destination = "<INSTALLDIR>data";
    record.requires = {2, 3};
    record.sizeText = "1 MB";
    record.installType = INSTALL_UNZIP;
    record.payloadPath = dir.File("payload.bin");
    WritePackageSummingPayload(record, dir.File("pack.upd"));
    const std::string package = ReadFileBytes(dir.File("pack.upd"));
    Sha256 whole;
    whole.Update(package.data(), package.size());
    const std::string digest = whole.FinalHex();

    for (size_t block : {size_t(1), size_t(7), size_t(4096), package.size()}) {
        SCOPED_TRACE(block);
        Sha256 hash;
        PackageRead read = Run(package, block, &hash);
        EXPECT_EQ(PACKAGE_OK, read.verdict);
        EXPECT_EQ("Stream", read.fields.name);
        EXPECT_EQ("Reads as it comes", read.fields.description);
        EXPECT_EQ("<INSTALLDIR>data", read.fields.destination);
        EXPECT_EQ("1 MB", read.fields.sizeText);
        EXPECT_EQ("payload.bin", read.fields.storedFileName.value_or(""));   // the name only
        EXPECT_EQ(4, read.fields.id.value_or(-1));
        EXPECT_EQ(INSTALL_UNZIP, read.fields.installType.value_or(0));
        EXPECT_EQ((std::vector<int32_t>{2, 3}), read.fields.requires);
        EXPECT_EQ(record.crc, read.fields.crc.value_or(0));
        ASSERT_EQ(1u, asked.size());
        EXPECT_TRUE(read.payloadWritten);
        EXPECT_EQ(Part(1), read.payloadPath);
        EXPECT_EQ(record.crc, read.payloadCrc);
        EXPECT_EQ(payload.size(), read.payloadLength);
        EXPECT_TRUE(package.compare(read.payloadOffset, payload.size(), payload) == 0);
        EXPECT_TRUE(ReadFileBytes(Part(1)) == payload);
        EXPECT_EQ(package.size(), read.bytes);
        EXPECT_EQ(digest, hash.FinalHex());
        std::filesystem::remove(Part(1));
    }

    // From the file, passing what it may skip: only the payload is read when summed.
    PackageStream stream([](const PackageFields&, uint64_t, uint32_t) { return PayloadWanted(); });
    ASSERT_TRUE(FeedFile(stream, dir.File("pack.upd")));
    const PackageRead& skipped = stream.End();
    EXPECT_EQ(PACKAGE_OK, skipped.verdict);
    EXPECT_EQ(payload.size(), skipped.payloadBytes);
    EXPECT_EQ(0u, skipped.payloadCrc);   // not asked
    EXPECT_EQ("Stream", skipped.fields.name);
    PackageStream missing(nullptr);
    EXPECT_FALSE(FeedFile(missing, dir.File("missing.upd")));
    EXPECT_EQ(PACKAGE_NOT_PACKAGE, missing.End().verdict);
}

struct StreamRow {
    const char* what;
    std::string bytes;
    PackageVerdict verdict;
    std::vector<std::string> asked;   // the payload chunks the target was asked about, in order
    std::string payload;   // what the last payload file holds ("-": no file)
    int32_t id;   // UPDATE_ID read, or -1
};

TEST_F(PackageStreamTest, Layouts) {
    const std::string name = TextChunk(kFileName, "p.bin");
    const std::string file = name + Chunk(kPayload, "abcdefgh");
    // Longer than the 64 KiB an older reader allowed: a long description is still a package's.
    const std::string longText((64u << 10) * 3 + 1, 'x');
    const std::string cut = Data(file + IntChunk(kId, 1));
    // 70 containers one in another: deeper than any stack of ends an old reader kept.
    std::string deep = Chunk(79, "q");
    for (int i = 0; i < 70; ++i) deep = Container(78, deep);
    const StreamRow rows[] = {
            {"fields, unknown chunks and containers passed",
             Data(Chunk(77, "zz") + Container(78, Chunk(79, "q")) + file + IntChunk(kId, 9) +
                  TextChunk(kDesc, std::string("a\0b", 3))),
             PACKAGE_OK,
             {"abcdefgh"},
             "abcdefgh",
             9},
            {"VERSION after UPDATEDATA",
             Data(file + IntChunk(kId, 3), "", Version()),
             PACKAGE_OK,
             {"abcdefgh"},
             "abcdefgh",
             3},
            {"VERSION 2 after UPDATEDATA",
             Data(file, "", Version(2)),
             PACKAGE_NOT_PACKAGE,
             {"abcdefgh"},
             "abcdefgh",
             -1},
            {"a second VERSION does not count",
             Data(file, Version() + Version(2)),
             PACKAGE_OK,
             {"abcdefgh"},
             "abcdefgh",
             -1},
            {"no VERSION", Data(file, ""), PACKAGE_NOT_PACKAGE, {"abcdefgh"}, "abcdefgh", -1},
            {"VERSION of 8 bytes", Data(file, Chunk(0x20000000u, Word(1) + Word(0))), PACKAGE_NOT_PACKAGE, {}, "-", -1},
            {"another file type", Container(1, Version() + Container(kData, file)), PACKAGE_NOT_PACKAGE, {}, "-", -1},
            {"no UPDATEDATA", Container(kFileType, Version() + file), PACKAGE_NO_DATA, {}, "-", -1},
            {"only the first UPDATEDATA",
             Data(file + IntChunk(kId, 1), Version(), Container(kData, IntChunk(kId, 2))),
             PACKAGE_OK,
             {"abcdefgh"},
             "abcdefgh",
             1},
            {"two payload chunks: the last wins",
             Data(file + IntChunk(kId, 5) + Chunk(kPayload, "xyz")),
             PACKAGE_OK,
             {"abcdefgh", "xyz"},
             "xyz",
             5},
            {"empty payload", Data(name + Chunk(kPayload, "")), PACKAGE_OK, {""}, "", -1},
            {"bytes after the package", Data(file) + "trailing junk", PACKAGE_OK, {"abcdefgh"}, "abcdefgh", -1},
            {"child past UPDATEDATA's end",
             Data(name + ChunkWithLength(kPayload, 9, "abcdefgh")) + "x",
             PACKAGE_DAMAGED,
             {},
             "-",
             -1},
            {"child past the file-type chunk's end",
             Container(kFileType, Version() + ChunkWithLength(77, 100, "")) + std::string(100, '\0'),
             PACKAGE_NO_DATA,
             {},
             "-",
             -1},
            {"a length that wraps the offset",
             Data(name + ChunkWithLength(kPayload, 0xFFFFFFFFu, "abcdefgh")),
             PACKAGE_DAMAGED,
             {},
             "-",
             -1},
            {"UPDATEDATA past the file-type chunk's end",
             Container(kFileType, Version() + ChunkWithLength(0x80000000u | kData, 1000, file)) +
                     std::string(1000, '\0'),
             PACKAGE_NO_DATA,
             {},
             "-",
             -1},
            {"nesting of any depth is passed whole",
             Data(deep + file + IntChunk(kId, 4)),
             PACKAGE_OK,
             {"abcdefgh"},
             "abcdefgh",
             4},
            {"nesting of any depth around UPDATEDATA is not the data",
             Container(kFileType, Version() + Container(78, deep + Container(kData, file))),
             PACKAGE_NO_DATA,
             {},
             "-",
             -1},
            {"a child past its container inside a passed container",
             Data(Container(78, ChunkWithLength(79, 50, "q")) + file),
             PACKAGE_OK,
             {"abcdefgh"},
             "abcdefgh",
             -1},
            {"int of 2 bytes", Data(Chunk(0x20000000u | kId, "ab") + file), PACKAGE_DAMAGED, {}, "-", -1},
            {"int of 8 bytes", Data(Chunk(0x20000000u | kCrc, Word(1) + Word(2)) + file), PACKAGE_DAMAGED, {}, "-", -1},
            {"a long name", Data(TextChunk(kName, longText) + file), PACKAGE_OK, {"abcdefgh"}, "abcdefgh", -1},
            {"a long size text",
             Data(TextChunk(kSize, longText.substr(1)) + file),
             PACKAGE_OK,
             {"abcdefgh"},
             "abcdefgh",
             -1},
            {"cut after the payload", cut.substr(0, cut.size() - 6), PACKAGE_CUT, {"abcdefgh"}, "abcdefgh", -1},
    };
    for (const StreamRow& row : rows) {
        for (size_t block : {size_t(1), size_t(7), row.bytes.size()}) {
            SCOPED_TRACE(std::string(row.what) + ", blocks of " + std::to_string(block));
            PackageRead read = Run(row.bytes, block);
            EXPECT_EQ(row.verdict, read.verdict);
            std::vector<std::string> expected;
            for (const std::string& content : row.asked)
                expected.push_back("p.bin@" + std::to_string(row.bytes.find(Chunk(kPayload, content)) + 8) + "+" +
                                   std::to_string(content.size()));
            EXPECT_EQ(expected, asked);
            if (row.payload == "-") {
                EXPECT_TRUE(read.payloadPath.empty());
            } else {
                EXPECT_TRUE(read.payloadWritten);
                EXPECT_EQ(Part(asked.size()), read.payloadPath);
                EXPECT_EQ(row.payload, ReadFileBytes(read.payloadPath));
            }
            EXPECT_EQ(row.id, read.fields.id.value_or(-1));
            // An earlier payload's file is gone: only the last one's is left.
            size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
                (void)entry;
                ++files;
            }
            EXPECT_EQ(row.payload == "-" ? 0u : 1u, files);
            std::filesystem::remove(read.payloadPath);
        }
    }
}

// Cut anywhere, a package never reads as whole, and its payload file is never whole.
TEST_F(PackageStreamTest, CutAtEveryOffset) {
    const std::string package =
            Data(IntChunk(kId, 6) + TextChunk(kName, "Cut") + IntChunk(kRequires, 1) + TextChunk(kDest, "d") +
                 IntChunk(kType, 1) + TextChunk(kFileName, "c.bin") + Chunk(kPayload, PatternBytes(40, 3)));
    for (size_t cut = 0; cut < package.size(); ++cut) {
        SCOPED_TRACE(cut);
        PackageRead read = Run(package.substr(0, cut), 5);
        EXPECT_NE(PACKAGE_OK, read.verdict);
        EXPECT_FALSE(read.payloadWritten);
        if (!read.payloadPath.empty()) std::filesystem::remove(read.payloadPath);
    }
    EXPECT_EQ(PACKAGE_OK, Run(package, 5).verdict);
}

// A payload file that cannot be made, or that a write fails on, is no payload; the checksum
// of the bytes is still summed, and nothing there before is written through.
TEST_F(PackageStreamTest, WritesThatFail) {
    const std::string bytes = Data(TextChunk(kFileName, "p.bin") + Chunk(kPayload, "abcde") + IntChunk(kId, 2));
    SampledCrc expected;
    expected.Feed("abcde", 5);
    WriteFileBytes(dir.File("planted"), "planted");
    for (const std::string& target : {dir.File("no-folder/p.part"), dir.File("planted")}) {
        SCOPED_TRACE(target);
        PackageStream stream([&](const PackageFields&, uint64_t, uint32_t) {
            PayloadWanted wanted;
            wanted.writeTo = target;
            return wanted;
        });
        stream.Feed(bytes.data(), bytes.size());
        const PackageRead& read = stream.End();
        EXPECT_EQ(PACKAGE_OK, read.verdict);
        EXPECT_FALSE(read.payloadWritten);
        EXPECT_TRUE(read.payloadPath.empty());
        EXPECT_EQ(expected.Value(), read.payloadCrc);
        EXPECT_EQ(2, read.fields.id.value_or(-1));
    }
    EXPECT_EQ("planted", ReadFileBytes(dir.File("planted")));
#if !defined(_WIN32)
    // A file size limit makes the write itself fail.
    const std::string big = Data(TextChunk(kFileName, "p.bin") + Chunk(kPayload, PatternBytes(64 << 10, 1)));
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit limit = old;
    limit.rlim_cur = 16 << 10;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    PackageRead read = Run(big, 4096);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(PACKAGE_OK, read.verdict);
    EXPECT_FALSE(read.payloadWritten);
    std::filesystem::remove(read.payloadPath);
#endif
}

// The download's side: the follower reads the package as it arrives and the opening takes it,
// checks and all; what nobody takes is never left behind.
class PackageFollowerTest : public TempDirTest {
protected:
    PackageFollowerTest() {
        std::filesystem::create_directories(dir.File("dl"));
        folders.downloadFolder = dir.File("dl/");
        folders.installFolder = dir.File("game/");
        listed.packagePath = dir.File("dl/pack.upd");
        listed.id = 4;
        listed.name = "Listed";
    }
    std::string WritePackage(const std::string& payload) {
        WriteFileBytes(dir.File("payload.bin"), payload);
        TUDRecord record(STATUS_AVAILABLE);
        record.name = "Follow";
        record.id = 4;
        record.destination = "<INSTALLDIR>data";
        record.installType = INSTALL_MOVE;
        record.payloadPath = dir.File("payload.bin");
        WritePackageSummingPayload(record, dir.File("dl/pack.upd"));
        return ReadFileBytes(dir.File("dl/pack.upd"));
    }
    void Follow(PackageFollower& follower, const std::string& bytes, size_t block, bool transferred) {
        for (size_t at = 0; at < bytes.size(); at += block)
            follower.Bytes(bytes.data() + at, std::min(block, bytes.size() - at));
        follower.End(transferred);
    }
    std::vector<std::string> Downloads() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("dl")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    PackageFolders folders;
    TUDRecord listed{STATUS_AVAILABLE};
    RecordingMessageBoxes boxes;
};

// The engine's opening of a downloaded package, as the record procedure reports it.
void OpenFollowed(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                  PackageFollower* follower) {
    record.packagePath = path;
    PackageOpening opening = OpenPackageFile(path, CheckOfRecord(record, folders), follower);
    if (opening.usable)
        TakeOpening(record, opening);
    else
        ReportOpening(record, opening);
}

TEST_F(PackageFollowerTest, OpeningTakesWhatWasReadOnArrival) {
    const std::string payload = PatternBytes(300000, 3);
    const std::string package = WritePackage(payload);
    {
        PackageFollower follower(listed.packagePath, CheckOfRecord(listed, folders));
        Follow(follower, package, 16384, true);
        // Written while the bytes came, under a name of its own beside the package.
        EXPECT_EQ(2u, Downloads().size());
        // The file is not read again: what the opening finds there is what was followed.
        WriteFileBytes(dir.File("dl/pack.upd"), std::string(package.size(), '\0'));
        TUDRecord record = listed;
        OpenFollowed(record, dir.File("dl/pack.upd"), folders, &follower);
        EXPECT_EQ(STATUS_DOWNLOADED, record.status);
        EXPECT_EQ(dir.File("dl/payload.bin"), record.payloadPath);
        EXPECT_TRUE(ReadFileBytes(record.payloadPath) == payload);
        follower.Discard();   // taken: stays
    }
    EXPECT_EQ((std::vector<std::string>{"pack.upd", "payload.bin"}), Downloads());
    std::filesystem::remove(dir.File("dl/payload.bin"));

    // A payload checksum that fails: gone with the package, as from a file.
    std::string flipped = WritePackage(payload);
    for (size_t at = flipped.size() - 1000; at < flipped.size() - 996; ++at) flipped[at] ^= 0x01;   // one is sampled
    WriteFileBytes(dir.File("dl/pack.upd"), flipped);
    {
        PackageFollower follower(listed.packagePath, CheckOfRecord(listed, folders));
        Follow(follower, flipped, 4096, true);
        TUDRecord record = listed;
        OpenFollowed(record, dir.File("dl/pack.upd"), folders, &follower);
        EXPECT_EQ(STATUS_AVAILABLE, record.status);
        EXPECT_EQ(1u, boxes.boxes.size());
    }
    EXPECT_TRUE(Downloads().empty());
}

struct FollowRow {
    const char* what;
    size_t cutAt;   // the bytes end here (0: all of them)
    bool transferred;   // what the download said
    bool discard;   // dropped while the bytes still came
    bool otherPath;   // the opening is for another package
};

TEST_F(PackageFollowerTest, WhatIsNotTakenGoes) {
    const std::string payload = PatternBytes(100000, 5);
    const std::string package = WritePackage(payload);
    const FollowRow rows[] = {
            {"cut, the download failed", package.size() / 2, false, false, false},
            {"whole, but the download failed at its end", 0, false, false, false},
            {"cancelled while it came", 0, true, true, false},
            {"another package", 0, true, false, true},
            {"cut, the download said whole", package.size() / 2, true, false, false},
    };
    for (const FollowRow& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFileBytes(dir.File("dl/pack.upd"), package);
        boxes.boxes.clear();
        {
            PackageFollower follower(listed.packagePath, CheckOfRecord(listed, folders));
            if (row.discard) follower.Discard();
            Follow(follower, row.cutAt ? package.substr(0, row.cutAt) : package, 8192, row.transferred);
            TUDRecord record = listed;
            const std::string path = row.otherPath ? dir.File("dl/other.upd") : dir.File("dl/pack.upd");
            if (row.otherPath) std::filesystem::rename(dir.File("dl/pack.upd"), path);
            record.packagePath = path;
            // Not taken, the file on the disk is read: a cut follow of a whole file opens fine.
            OpenFollowed(record, path, folders, &follower);
            EXPECT_EQ(STATUS_DOWNLOADED, record.status);
            EXPECT_TRUE(ReadFileBytes(dir.File("dl/payload.bin")) == payload);
            std::filesystem::remove(path);
            std::filesystem::remove(dir.File("dl/payload.bin"));
        }
        EXPECT_TRUE(Downloads().empty());
    }
    // Ended by nobody (a worker torn down): its file goes with it.
    {
        PackageFollower follower(listed.packagePath, CheckOfRecord(listed, folders));
        follower.Bytes(package.data(), package.size() - 10);
    }
    EXPECT_TRUE(Downloads().empty()) << Downloads().size();
}

}   // namespace
