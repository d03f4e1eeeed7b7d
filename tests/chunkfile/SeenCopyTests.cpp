// The copy with a reader beside it: every byte written and seen once, in order, over block and
// ring boundaries, and an end that never leaves either thread waiting.
#include "chunkfile/SeenCopy.h"
#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class SeenCopy : public TempDirTest {};

std::string Bytes(size_t count) {
    std::string bytes;
    bytes.reserve(count);
    for (size_t i = 0; i < count; ++i) bytes += static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

TEST_F(SeenCopy, CopiesAndShowsEveryByteInOrder) {
    // Past the end of the ring of blocks more than once, and past one write-back step.
    const std::string source = Bytes((17u << 20) + 12345);
    WriteFileBytes(dir.File("src"), source);
    const std::string held(149, 'h');   // a header in front: the blocks then start unaligned
    struct Case {
        const char* name;
        uint64_t offset, count;
        bool append, writeBack;
        int64_t answer;
        bool seenAll;
    } cases[] = {
        {"whole", 0, source.size(), false, false, static_cast<int64_t>(source.size()), true},
        {"behind a header", 0, source.size(), true, false, static_cast<int64_t>(source.size()), true},
        {"from inside, written back", 157, (3u << 20) + 1, false, true, (3 << 20) + 1, true},
        {"all but the last bytes, written back", 5, source.size() - 10, true, true,
         static_cast<int64_t>(source.size() - 10), true},
        {"one byte", 100, 1, false, false, 1, true},
        {"nothing", 0, 0, true, false, 0, true},
        {"past the source's end", (17u << 20) - 4, 1u << 20, false, false, 12345 + 4, false},
        {"from beyond the end", source.size() + 10, 100, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.File("out");
        WriteFileBytes(target, held);
        std::string seen;
        bool seenAll = !c.seenAll;
        int64_t answer = CopySeen(dir.File("src"), c.offset, c.count, target, c.append, c.writeBack,
                                  [&seen](const char* data, size_t count) { seen.append(data, count); }, seenAll);
        EXPECT_EQ(c.answer, answer);
        EXPECT_EQ(c.seenAll, seenAll);
        const std::string expected = c.offset < source.size() ? source.substr(c.offset, c.answer) : "";
        EXPECT_TRUE(seen == expected) << seen.size() << " bytes seen";
        EXPECT_TRUE(ReadFileBytes(target) == (c.append ? held : "") + expected);
    }
}

TEST_F(SeenCopy, ASlowSeerHoldsTheReaderBack) {
    // The writer runs ahead of a seer that dawdles over its first blocks; no block may be read
    // over before the seer has had it.
    const std::string source = Bytes(6u << 20);
    WriteFileBytes(dir.File("src"), source);
    std::string seen;
    int calls = 0;
    auto slow = [&](const char* data, size_t count) {
        if (++calls <= 12) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        seen.append(data, count);
    };
    bool seenAll = false;
    EXPECT_EQ(static_cast<int64_t>(source.size()),
              CopySeen(dir.File("src"), 0, source.size(), dir.File("out"), false, false, slow, seenAll));
    EXPECT_TRUE(seenAll);
    EXPECT_TRUE(seen == source);
    EXPECT_TRUE(ReadFileBytes(dir.File("out")) == source);
}

TEST_F(SeenCopy, FilesThatCannotBeOpenedOrWritten) {
    WriteFileBytes(dir.File("src"), Bytes(4u << 20));
    bool seenAll = true;
    size_t seenBytes = 0;
    auto count = [&seenBytes](const char*, size_t n) { seenBytes += n; };
    EXPECT_EQ(-1, CopySeen(dir.File("missing"), 0, 10, dir.File("never"), false, false, count, seenAll));
    EXPECT_FALSE(seenAll);
    EXPECT_FALSE(PathExists(dir.File("never")));
    EXPECT_EQ(-1, CopySeen(dir.File("src"), 0, 10, dir.File("no-folder/x"), false, false, count, seenAll));
    // A target that takes no byte: the writer gives up at once and the reader stops with it.
    if (!PathExists("/dev/full")) GTEST_SKIP() << "no device that refuses writes";
    EXPECT_EQ(0, CopySeen(dir.File("src"), 0, 4u << 20, "/dev/full", false, false, count, seenAll));
    EXPECT_FALSE(seenAll);
    EXPECT_LT(seenBytes, 4u << 20);
}

}  // namespace
