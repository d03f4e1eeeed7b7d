// Tests of the patch archive: its reader's bounds and an install of type 5 through the staging.
#include "crypto/Sha256.h"
#include "installer/HashCache.h"
#include "installer/Install.h"
#include "installer/Journal.h"
#include "installer/PatchArchive.h"
#include "installer/StagedInstall.h"
#include "model/TUDRecord.h"
#include "tests/install/PatchTestArchive.h"
#include "tests/support/TestSupport.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zstd.h>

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

// Machine code as a linker lays it out: instructions of a few kinds, many carrying an absolute
// address into the code. moved inserts bytes at that place and shifts every address past it,
// so nearly every run of the new code differs from the old in a byte or two.
std::string CodeLike(size_t instructions, size_t moved = SIZE_MAX, size_t by = 0) {
    std::string code;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    const uint32_t base = 0x401000;
    for (size_t i = 0; i < instructions; ++i) {
        if (i == moved) code += PatternBytes(by, 5);
        uint32_t r = next() >> 8;
        code += static_cast<char>(0x40 + r % 24);   // opcode
        if (r % 3) {
            uint32_t target = base + (next() >> 8) % static_cast<uint32_t>(instructions * 3);
            if (moved != SIZE_MAX && target >= base + moved * 3) target += static_cast<uint32_t>(by);
            for (int b = 0; b < 4; ++b) code += static_cast<char>(target >> (8 * b));
        } else {
            code += static_cast<char>(r >> 16);
        }
    }
    return code;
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

// Every shape a file takes between releases makes its new bytes again by difference, and the
// difference pays where addresses moved: there it is smaller than zstd's matches alone.
TEST_F(PatchInstallTest, DifferencesRemakeEveryShape) {
    const std::string code = CodeLike(200000), shifted = CodeLike(200000, 90000, 37);
    const std::string packed = PatternBytes(300000, 21);
    std::string stamped = code;   // in place but for a byte here and there: made in bzip2
    for (size_t at = 500; at < stamped.size(); at += 4000) stamped[at] ^= 0x21;
    std::string noise(400000, '\0');   // packed data: matched exactly, no suffix sort
    uint64_t x = 88172645463325252ull;
    for (char& c : noise) c = static_cast<char>((x ^= x << 13, x ^= x >> 7, x ^= x << 17) >> 24);
    std::string renoised = noise.substr(0, 100000) + noise.substr(150000, 50000) + code.substr(0, 5000) + noise;
    struct Case {
        const char* what;
        std::string oldBytes, newBytes;
        PatchWriting::By by = PatchWriting::kDifference;
    } cases[] = {
            {"code with shifted addresses", code, shifted},
            {"packed data moved and grown", noise, renoised, PatchWriting::kBest},
            {"stamped in place", code, stamped},
            {"appended", code, code + PatternBytes(50000, 8)},
            {"truncated", code, code.substr(0, code.size() / 3)},
            {"emptied", code, ""},
            {"identical", code, code},
            {"wholly new", packed, CodeLike(1000)},
            {"from empty", "", code.substr(0, 5000)},
            {"one byte", "a", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(game);
        fs::create_directories(game);
        WriteFileBytes(game + "lib.so", c.oldBytes);
        WriteFileBytes(record.payloadPath, MakeArchive({{"lib.so", c.oldBytes, c.newBytes}}, nullptr, 0, c.by));
        PatchIndex index;
        std::string problem;
        ASSERT_TRUE(ReadPatchIndex(record.payloadPath, index, problem)) << problem;
        ASSERT_EQ(index.files.size(), 1u);
        const bool referenced = !c.oldBytes.empty() && !c.newBytes.empty();
        EXPECT_EQ(index.files[0].method, referenced ? kPatchByDifference : kPatchByPrefix);
        if (c.newBytes == stamped)
            EXPECT_EQ(ReadFileBytes(record.payloadPath).substr(index.files[0].segments[0].frameOffset, 3), "BZh");
        {
            StagedInstall staging(JournalPathIn(downloads, std::string()), FreshJournalKey(), 1, 0);
            staging.AddDestination(game);
            ASSERT_TRUE(ApplyPatchArchive(record.payloadPath, index, game, staging, problem)) << problem;
            ASSERT_TRUE(staging.PutInPlace());
            staging.Commit();
        }
        EXPECT_TRUE(ReadFileBytes(game + "lib.so") == c.newBytes);
    }
    const std::vector<Change> moved = {{"lib.so", code, shifted}};
    const size_t best = MakeArchive(moved).size(),
                 prefix = MakeArchive(moved, nullptr, 0, PatchWriting::kPrefix).size();
    EXPECT_LT(best * 10, prefix * 9) << best << " against " << prefix;
}

// Differences of several files are made side by side: each frame lands in its own file's
// place, and the archive is the same whichever finished first.
TEST_F(PatchInstallTest, DifferencesMadeSideBySideStayInOrder) {
    std::vector<Change> files;
    for (size_t i = 0; i < 6; ++i)
        files.push_back({"lib" + std::to_string(i) + ".so", CodeLike(30000 + 7000 * i),
                         CodeLike(30000 + 7000 * i, 10000 + 900 * i, 11 + i)});
    const std::string archive = MakeArchive(files, nullptr, 0, PatchWriting::kDifference);
    EXPECT_TRUE(MakeArchive(files, nullptr, 0, PatchWriting::kDifference) == archive);
    RemoveTree(game);
    fs::create_directories(game);
    for (const Change& c : files) WriteFileBytes(game + c.path, c.oldBytes);
    WriteFileBytes(record.payloadPath, archive);
    PatchIndex index;
    std::string problem;
    ASSERT_TRUE(ReadPatchIndex(record.payloadPath, index, problem)) << problem;
    {
        StagedInstall staging(JournalPathIn(downloads, std::string()), FreshJournalKey(), 1, 0);
        staging.AddDestination(game);
        ASSERT_TRUE(ApplyPatchArchive(record.payloadPath, index, game, staging, problem)) << problem;
        ASSERT_TRUE(staging.PutInPlace());
        staging.Commit();
    }
    for (const Change& c : files) EXPECT_TRUE(ReadFileBytes(game + c.path) == c.newBytes) << c.path;
}

// A difference from anyone: controls that reach outside the reference or do not add up to the
// segment fail to decode, and nothing reaches the destination.
TEST_F(PatchInstallTest, HostileDifferencesAreDamage) {
    const std::string old = PatternBytes(1000, 4);
    auto control = [](int32_t seek, uint32_t add, uint32_t copy) {
        std::string c;
        for (uint32_t v : {static_cast<uint32_t>(seek), add, copy})
            for (int b = 0; b < 4; ++b) c += static_cast<char>(v >> (8 * b));
        return c;
    };
    const std::string add(100, '\0'), copy(100, 'x');
    const std::string good = control(900, 100, 0) + control(-1000, 0, 100) + add + copy;
    enum Packing { kZstd, kBzip2, kBzip2Trailing, kBzip2Cut };
    struct Case {
        const char* what;
        std::string content;   // of a 200-byte segment
        bool good;
        Packing packing;
    } cases[] = {
            {"good", good, true, kZstd},
            {"good in bzip2", good, true, kBzip2},
            {"bzip2 with a byte after", good, false, kBzip2Trailing},
            {"bzip2 cut short", good, false, kBzip2Cut},
            {"bzip2 of a short content", good.substr(0, good.size() - 1), false, kBzip2},
            {"seek before the reference", control(-1, 100, 100) + add + copy, false, kZstd},
            {"add past the reference", control(901, 100, 100) + add + copy, false, kZstd},
            {"seek past the reference", control(1001, 0, 100) + control(0, 100, 0) + add + copy, false, kZstd},
            {"too few bytes named", control(0, 100, 50) + add + copy + std::string(12, '\0'), false, kZstd},
            {"too many bytes named", control(0, 100, 112) + add + copy, false, kZstd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(game + "lib.so", old);
        // The archive by hand: one patch of one segment whose frame is the content.
        std::string frame(ZSTD_compressBound(c.content.size()) + 600, '\0');
        if (c.packing == kZstd) {
            frame.resize(ZSTD_compress(&frame[0], frame.size(), c.content.data(), c.content.size(), 1));
        } else {
            unsigned int n = static_cast<unsigned int>(frame.size());
            std::string content = c.content;
            ASSERT_EQ(BZ2_bzBuffToBuffCompress(&frame[0], &n, &content[0], static_cast<unsigned int>(content.size()), 9,
                                               0, 30),
                      BZ_OK);
            frame.resize(n);
            if (c.packing == kBzip2Trailing) frame += 'B';
            if (c.packing == kBzip2Cut) frame.pop_back();
        }
        const std::string newBytes = old.substr(900, 100) + copy;
        std::string entry, head(kPatchMagic, sizeof kPatchMagic);
        auto put = [](std::string& out, uint64_t v, int n) {
            for (int b = 0; b < n; ++b) out += static_cast<char>(v >> (8 * b));
        };
        auto digest = [&](const std::string& bytes) {
            std::string hex = Hex(bytes);
            for (size_t i = 0; i < hex.size(); i += 2)
                entry += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        };
        put(entry, 6, 2);
        entry += "lib.so";
        entry += '\1';
        entry += static_cast<char>(kPatchByDifference);
        put(entry, old.size(), 8);
        digest(old);
        put(entry, newBytes.size(), 8);
        digest(newBytes);
        put(entry, 1, 4);   // one segment: the whole old file as reference
        put(entry, 0, 8);
        put(entry, old.size(), 4);
        put(entry, frame.size(), 4);
        put(head, kPatchVersion, 4);
        put(head, 1, 4);
        put(head, entry.size(), 8);
        WriteFileBytes(record.payloadPath, head + entry + frame);
        PatchIndex index;
        std::string problem;
        ASSERT_TRUE(ReadPatchIndex(record.payloadPath, index, problem)) << problem;
        StagedInstall staging(JournalPathIn(downloads, std::string()), FreshJournalKey(), 1, 0);
        staging.AddDestination(game);
        bool applied = ApplyPatchArchive(record.payloadPath, index, game, staging, problem);
        EXPECT_EQ(applied, c.good) << problem;
        if (!applied) EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;
        staging.RollBack();
        EXPECT_TRUE(ReadFileBytes(game + "lib.so") == old);
    }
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
