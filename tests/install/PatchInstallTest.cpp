// Tests of the patch archive: its reader's bounds and an install of type 5 through the staging.
#include "crypto/Sha256.h"
#include "installer/HashCache.h"
#include "installer/Install.h"
#include "installer/PatchArchive.h"
#include "model/TUDRecord.h"
#include "tests/install/PatchTestArchive.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An old file changed in a few places and grown in the middle.
std::string Edited(const std::string& old) {
    std::string edited = old;
    for (size_t at = 1000; at + 64 < edited.size(); at += edited.size() / 7)
        edited.replace(at, 64, PatternBytes(64, 9));
    edited.insert(edited.size() / 2, PatternBytes(5000, 11));
    return edited;
}

}   // namespace

using namespace patchtest;

class PatchInstallTest : public TempDirTest {
protected:
    PatchInstallTest() : record(STATUS_DOWNLOADED) {
        downloads = dir.File("dl/");
        game = dir.File("game/");
        fs::create_directories(downloads);
        fs::create_directories(game + "sub");
        record.name = "Patch";
        record.id = 7;
        record.installType = INSTALL_PATCH;
        record.destination = game;
        record.fileName = "update.patch";
        record.payloadPath = downloads + "update.patch";
        oldBig = PatternBytes(kPatchSegment + 300000, 1);   // two segments
        oldSmall = PatternBytes(4000, 2);
        WriteFileBytes(game + "big.dat", oldBig);
        WriteFileBytes(game + "sub/small.txt", oldSmall);
        WriteFileBytes(game + "keep.txt", "unchanged");
        changes = {{"big.dat", oldBig, Edited(oldBig)},
                   {"sub/small.txt", oldSmall, Edited(oldSmall)},
                   {"new/fresh.bin", "", PatternBytes(70000, 3), true}};
    }

    std::string downloads, game, oldBig, oldSmall;
    std::vector<Change> changes;
    TUDRecord record;
    RecordingMessageBoxes boxes;
};

TEST_F(PatchInstallTest, PatchedInstallLeavesExactlyTheNewTree) {
    WriteFileBytes(record.payloadPath, MakeArchive(changes));
    PatchIndex index;
    std::string problem;
    ASSERT_TRUE(ReadPatchIndex(record.payloadPath, index, problem)) << problem;
    EXPECT_TRUE(OldFilesMatch(index, game, problem)) << problem;
    EXPECT_EQ(Install(record, InstallContext{}), INSTALL_DONE);
    EXPECT_EQ(record.status, STATUS_INSTALLED);
    std::map<std::string, std::string> expected = {{"big.dat", changes[0].newBytes},       {"sub", "<folder>"},
                                                   {"sub/small.txt", changes[1].newBytes}, {"new", "<folder>"},
                                                   {"new/fresh.bin", changes[2].newBytes}, {"keep.txt", "unchanged"}};
    EXPECT_TRUE(FolderSnapshot(game) == expected);
    EXPECT_TRUE(boxes.boxes.empty());
}

// A player's mod: the pre-check says no, and a patch applied anyway fails its result check
// and leaves the destination exactly as it was.
TEST_F(PatchInstallTest, ModdedOldFileFailsAndLeavesTheDestinationAlone) {
    WriteFileBytes(record.payloadPath, MakeArchive(changes));
    std::string modded = oldSmall;
    modded[100] ^= 1;
    WriteFileBytes(game + "sub/small.txt", modded);
    auto before = FolderSnapshot(game);
    PatchIndex index;
    std::string problem;
    ASSERT_TRUE(ReadPatchIndex(record.payloadPath, index, problem)) << problem;
    EXPECT_FALSE(OldFilesMatch(index, game, problem));
    EXPECT_NE(problem.find("small.txt"), std::string::npos);

    InstallContext quiet;
    quiet.patchFallsBack = true;
    EXPECT_EQ(Install(record, quiet), INSTALL_NOT_DONE);
    EXPECT_TRUE(FolderSnapshot(game) == before);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Install(record, InstallContext{}), INSTALL_NOT_DONE);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Patch could not be patched properly.");
    EXPECT_TRUE(FolderSnapshot(game) == before);
}

// Hostile indexes are refused before anything is written.
TEST_F(PatchInstallTest, ReaderRefusesIndexesOutOfBounds) {
    struct Case {
        const char* what;
        std::function<void(PatchFile&)> tweak;
    } cases[] = {
            {"climbs", [](PatchFile& f) { f.path = "../escape.txt"; }},
            {"climbs inside", [](PatchFile& f) { f.path = "sub/../../escape.txt"; }},
            {"rooted", [](PatchFile& f) { f.path = "/etc/escape"; }},
            {"drive", [](PatchFile& f) { f.path = "C:escape"; }},
            {"backslash", [](PatchFile& f) { f.path = "sub\\..\\..\\x"; }},
            {"device", [](PatchFile& f) { f.path = "sub/NUL.txt"; }},
            {"folder", [](PatchFile& f) { f.path = "sub/"; }},
            {"empty", [](PatchFile& f) { f.path = ""; }},
            {"same file", [](PatchFile& f) { f.path = "SUB/small.txt"; }},
            {"segments short", [](PatchFile& f) { f.segments.pop_back(); }},
            {"reference past old", [](PatchFile& f) { f.segments[0].referenceOffset = f.oldSize; }},
            {"reference too long", [](PatchFile& f) { f.segments[0].referenceLength = kPatchReferenceMost + 1; }},
            {"frame past end", [](PatchFile& f) { f.segments[0].frameLength += 1; }},
            {"frame empty", [](PatchFile& f) { f.segments[0].frameLength = 0; }},
            {"size huge", [](PatchFile& f) { f.newSize = UINT64_MAX; }},
    };
    std::vector<Change> two = {changes[1], {"other.txt", oldSmall, "x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool first = true;
        // Only the second entry is spoilt: "same file" then clashes with the first.
        WriteFileBytes(record.payloadPath, MakeArchive(two, [&](PatchFile& f) {
                           if (!first) c.tweak(f);
                           first = false;
                       }));
        PatchIndex index;
        std::string problem;
        EXPECT_FALSE(ReadPatchIndex(record.payloadPath, index, problem));
        EXPECT_FALSE(problem.empty());
    }
    std::string good = MakeArchive(two);
    struct Raw {
        const char* what;
        std::string bytes;
    } raws[] = {{"trailing bytes", good + "x"},
                {"cut", good.substr(0, good.size() - 1)},
                {"count high", MakeArchive(two, nullptr, 3)},
                {"count past bounds", MakeArchive(two, nullptr, kPatchFilesMost + 1)},
                {"magic", "MOXPATCX" + good.substr(8)},
                {"header only", good.substr(0, 10)}};
    for (const Raw& r : raws) {
        SCOPED_TRACE(r.what);
        WriteFileBytes(record.payloadPath, r.bytes);
        PatchIndex index;
        std::string problem;
        EXPECT_FALSE(ReadPatchIndex(record.payloadPath, index, problem));
    }
}

// A frame that decodes to other bytes than the index promises fails the result check, and a
// damaged frame fails to decode: neither reaches the destination.
TEST_F(PatchInstallTest, DamagedResultsAreNeverPutInPlace) {
    auto before = FolderSnapshot(game);
    std::string wrong = MakeArchive(changes, [](PatchFile& f) {
        if (f.path == "new/fresh.bin") f.newSha256 = std::string(64, '0');
    });
    std::string damaged = MakeArchive(changes);
    damaged[damaged.size() - 20] ^= 0x55;
    for (const std::string& bytes : {wrong, damaged}) {
        WriteFileBytes(record.payloadPath, bytes);
        record.status = STATUS_DOWNLOADED;
        InstallContext quiet;
        quiet.patchFallsBack = true;
        EXPECT_EQ(Install(record, quiet), INSTALL_NOT_DONE);
        EXPECT_TRUE(FolderSnapshot(game) == before);
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// The cache answers for a file whose size and time it knows, reads any other, and skips lines
// it cannot read; what it learnt survives a new reader.
TEST_F(PatchInstallTest, HashCacheSparesReadsOnlyWhileSizeAndTimeHold) {
    const std::string file = game + "keep.txt", cachePath = downloads + "hashes.cache";
    const std::string original = Hex("unchanged");
    std::string hex;
    uint64_t bytes = 0;
    // One time set twice the same way: the round trip through the library's clock is exact.
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file, time);
    {
        HashCache cache(cachePath);
        ASSERT_TRUE(cache.Sha256(file, hex, bytes));
        EXPECT_EQ(hex, original);
        cache.Save();
    }
    // Same size and time, other bytes: the cache's digest stands (it was not read).
    WriteFileBytes(file, "UNCHANGED");
    fs::last_write_time(file, time);
    {
        HashCache cache(cachePath);
        ASSERT_TRUE(cache.Sha256(file, hex, bytes));
        EXPECT_EQ(hex, original);
    }
    // Another size: read again.
    WriteFileBytes(file, "changed!");
    {
        HashCache cache(cachePath);
        ASSERT_TRUE(cache.Sha256(file, hex, bytes));
        EXPECT_EQ(hex, Hex("changed!"));
        EXPECT_EQ(bytes, 8u);
        EXPECT_FALSE(cache.Sha256(game + "missing", hex, bytes));
    }
    // Garbage lines name nothing; a remembered digest needs the file's size.
    WriteFileBytes(cachePath, "x y z\n12 34 nothex " + file + "\n\n");
    {
        HashCache cache(cachePath);
        ASSERT_TRUE(cache.Sha256(file, hex, bytes));
        EXPECT_EQ(hex, Hex("changed!"));
        cache.Remember(game + "sub/small.txt", std::string(64, 'c'), oldSmall.size() + 1);
        cache.Remember(file, std::string(64, 'd'), 8);
        cache.Save();
    }
    HashCache cache(cachePath);
    ASSERT_TRUE(cache.Sha256(file, hex, bytes));
    EXPECT_EQ(hex, std::string(64, 'd'));
    ASSERT_TRUE(cache.Sha256(game + "sub/small.txt", hex, bytes));
    EXPECT_EQ(hex, Hex(oldSmall));
}
