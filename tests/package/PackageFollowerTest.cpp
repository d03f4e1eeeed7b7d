// The payload written out of a package's bytes as they arrive, and the opening that takes it.
#include "installer/PackageFollower.h"

#include "installer/Package.h"
#include "model/TUDRecord.h"
#include "tests/chunkfile/ChunkBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Tag ids as the package files spell them.
const uint32_t kFileType = 5, kData = 105, kId = 5001, kCrc = 5003, kInstallType = 5006, kName = 5007, kPayload = 5008;

class PackageFollowerTest : public TempDirTest {
protected:
    PackageFollowerTest() {
        std::filesystem::create_directories(dir.File("dl"));
        folders.downloadFolder = dir.File("dl/");
        folders.installFolder = dir.File("game/");
    }

    // A package written by WritePackage; crc becomes its payload's checksum.
    std::string WriteRealPackage(const std::string& payload, uint32_t& crc) {
        WriteFileBytes(dir.File("payload.bin"), payload);
        TUDRecord record(STATUS_AVAILABLE);
        record.name = "Follow";
        record.id = 4;
        record.destination = "<INSTALLDIR>data";
        record.installType = INSTALL_MOVE;
        record.payloadPath = dir.File("payload.bin");
        WritePackageSummingPayload(record, dir.File("dl/pack.upd"));
        crc = record.crc;
        return ReadFileBytes(dir.File("dl/pack.upd"));
    }

    // Feeds bytes in blocks of the given size and ends; true when a payload came out whole.
    bool Follow(const std::string& bytes, size_t block, bool transferred, StreamedPayload& streamed) {
        PackageFollower follower(Partial());
        for (size_t at = 0; at < bytes.size(); at += block)
            follower.Bytes(bytes.data() + at, std::min(block, bytes.size() - at));
        follower.End(transferred);
        bool whole = follower.Payload(streamed);
        if (whole) follower.Release();
        return whole;
    }

    std::string Partial() const { return dir.File("dl/pack.upd.part-test"); }

    std::vector<std::string> Downloads() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("dl")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    PackageFolders folders;
    RecordingMessageBoxes boxes;
};

TEST_F(PackageFollowerTest, PayloadOfARealPackageInAnyBlockSizes) {
    // Over the writer's blocks and its queue, and not a multiple of 4 (the checksum's groups).
    const std::string payload = PatternBytes(PackageFollower::kBlock * (PackageFollower::kBlocks + 2) + 3, 7);
    uint32_t crc = 0;
    const std::string package = WriteRealPackage(payload, crc);
    for (size_t block : {size_t(1), size_t(7), size_t(1) << 20, package.size()}) {
        SCOPED_TRACE(block);
        StreamedPayload streamed;
        ASSERT_TRUE(Follow(package, block, true, streamed));
        EXPECT_EQ(Partial(), streamed.path);
        EXPECT_EQ(payload.size(), streamed.length);
        EXPECT_EQ(crc, streamed.crc);
        EXPECT_TRUE(ReadFileBytes(streamed.path) == payload);
        EXPECT_EQ(package.substr(static_cast<size_t>(streamed.offset), payload.size()) == payload, true);
        std::filesystem::remove(streamed.path);
    }
}

// The opening takes the followed file as its payload: nothing is extracted a second time, the
// checks and the placing stay; the package's later chunks are still read.
TEST_F(PackageFollowerTest, OpeningTakesTheFollowedPayload) {
    const std::string payload = "followed payload bytes";
    const std::string bytes =
        Container(kFileType, Version() + Container(kData, TextChunk(kName, "p.bin") + Chunk(kPayload, payload) +
                                                              IntChunk(kCrc, 0) + IntChunk(kInstallType, INSTALL_RUN) +
                                                              IntChunk(kId, 33)));
    // The checksum chunk comes after the payload: the package's own checksum, patched in.
    uint32_t crc = 0;
    {
        StreamedPayload probe;
        ASSERT_TRUE(Follow(bytes, 5, true, probe));
        crc = probe.crc;
        std::filesystem::remove(probe.path);
    }
    std::string package = bytes;
    const size_t crcAt = package.find(Word(0x20000000u | kCrc)) + 8;
    package.replace(crcAt, 4, Word(crc));
    WriteFileBytes(dir.File("dl/pack.upd"), package);

    StreamedPayload streamed;
    ASSERT_TRUE(Follow(package, 3, true, streamed));
    TUDRecord record(STATUS_AVAILABLE);
    OpenPackage(record, dir.File("dl/pack.upd"), folders, &streamed);
    EXPECT_TRUE(streamed.taken);
    EXPECT_EQ(STATUS_DOWNLOADED, record.status);
    EXPECT_EQ(33, record.id);
    EXPECT_EQ(INSTALL_RUN, record.installType);
    EXPECT_EQ(dir.File("dl/p.bin"), record.payloadPath);
    EXPECT_EQ(payload, ReadFileBytes(record.payloadPath));
    EXPECT_EQ((std::vector<std::string>{"p.bin", "pack.upd"}), Downloads());
}

// A followed file that is not where the payload chunk stands is not taken; one whose checksum
// fails is deleted with the package, as an extraction that fails.
TEST_F(PackageFollowerTest, OpeningChecksWhatItTakes) {
    uint32_t crc = 0;
    const std::string payload = PatternBytes(5000, 3);
    const std::string package = WriteRealPackage(payload, crc);
    StreamedPayload streamed;
    ASSERT_TRUE(Follow(package, 4096, true, streamed));

    StreamedPayload elsewhere = streamed;
    elsewhere.offset += 1;
    TUDRecord extracted(STATUS_AVAILABLE);
    OpenPackage(extracted, dir.File("dl/pack.upd"), folders, &elsewhere);
    EXPECT_FALSE(elsewhere.taken);
    EXPECT_EQ(STATUS_DOWNLOADED, extracted.status);
    EXPECT_EQ(payload, ReadFileBytes(dir.File("dl/payload.bin")));
    std::filesystem::remove(dir.File("dl/payload.bin"));

    streamed.crc ^= 1;
    TUDRecord refused(STATUS_DOWNLOADED);
    OpenPackage(refused, dir.File("dl/pack.upd"), folders, &streamed);
    EXPECT_TRUE(streamed.taken);
    EXPECT_EQ(STATUS_FAILED, refused.status);
    EXPECT_TRUE(Downloads().empty());
}

struct BrokenRow {
    const char* what;
    std::string bytes;
    size_t cutAt;      // the stream ends here
    bool transferred;  // what the download said
};

TEST_F(PackageFollowerTest, BrokenOrCutStreamsLeaveNoFile) {
    uint32_t crc = 0;
    const std::string package = WriteRealPackage(PatternBytes(3 * PackageFollower::kBlock, 5), crc);
    const std::string inside = Version() + Container(kData, TextChunk(kName, "p.bin") + Chunk(kPayload, "abcd"));
    // The bytes that would complete it follow the container: the reader refuses such a header.
    const std::string tooLong =
        Container(kFileType, Version() + Container(kData, TextChunk(kName, "p.bin") + ChunkWithLength(kPayload, 8, "abcd")) +
                                 IntChunk(kId, 1));
    const BrokenRow rows[] = {
        {"cut in the payload, download failed", package, package.size() / 2, false},
        {"cut in the payload, download said whole", package, package.size() / 2, true},
        {"whole, but the download failed at its end", package, package.size(), false},
        {"cut in a header", package, 12, true},
        {"payload longer than its container", tooLong, tooLong.size(), true},
        {"not a package", Container(kData, inside), 0, true},
        {"payload outside the data chunk", Container(kFileType, Version() + Chunk(kPayload, "abcd")), 0, true},
    };
    for (const BrokenRow& row : rows) {
        SCOPED_TRACE(row.what);
        StreamedPayload streamed;
        std::string bytes = row.cutAt ? row.bytes.substr(0, row.cutAt) : row.bytes;
        EXPECT_FALSE(Follow(bytes, 64 * 1024 + 1, row.transferred, streamed));
        EXPECT_FALSE(std::filesystem::exists(Partial()));
    }
}

// Dropped while the bytes still come (a cancel), the file goes at the end; dropped without an
// end (a worker torn down), it goes with the follower.
TEST_F(PackageFollowerTest, DiscardedOrUnendedFollowingLeavesNoFile) {
    uint32_t crc = 0;
    const std::string package = WriteRealPackage(PatternBytes(2 * PackageFollower::kBlock, 9), crc);
    {
        PackageFollower follower(Partial());
        follower.Bytes(package.data(), package.size() / 2);
        EXPECT_TRUE(std::filesystem::exists(Partial()));
        follower.Discard();
        follower.Bytes(package.data() + package.size() / 2, package.size() - package.size() / 2);
        follower.End(true);
        StreamedPayload streamed;
        EXPECT_FALSE(follower.Payload(streamed));
        EXPECT_FALSE(std::filesystem::exists(Partial()));
    }
    {
        PackageFollower follower(Partial());
        follower.Bytes(package.data(), package.size() / 2);
    }
    EXPECT_FALSE(std::filesystem::exists(Partial()));
}

}  // namespace
