// Chunk file writer: byte layout, payload kinds, file chunks, the target untouched until Close, the nesting bound.
#include "chunkfile/ChunkFileWriter.h"
#include "chunkfile/TagId.h"
#include "tests/chunkfile/ChunkBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class ChunkFile : public TempDirTest {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        WriteFileBytes(dir.File(name), bytes);
        return dir.File(name);
    }
};

// A file with every kind of payload and the nesting shapes that matter for a reader's ends.
void WriteSample(ChunkFileWriter& writer) {
    writer.BeginChunk(UPDATEDATA);
    writer.WriteString(UPDATE_NAME, "Track pack");
    writer.WriteInt(UPDATE_ID, -12);
    writer.WriteWord(UPDATE_CRC, 0xDEADBEEFu);
    writer.WriteString(UPDATE_SIZE, "");
    writer.BeginChunk(CARDATA);   // empty container: no has-children bit
    writer.EndChunk();
    writer.BeginChunk(DECALDATA);
    writer.BeginChunk(MECHANIC);
    writer.WriteBytes(UPDATE_FILE, "xyz", 3);   // last child of two containers at once
    writer.EndChunk();
    writer.EndChunk();
    writer.WriteInt(UPDATE_REQUIRES, 7);
    writer.EndChunk();
    writer.WriteInt(JOB_ID, 1);   // last child of the file-type chunk
}

TEST_F(ChunkFile, WriterLaysOutBytesExactly) {
    std::string path = dir.File("layout.upd");
    ChunkFileWriter writer;
    // Open writes the VERSION chunk itself; no call below asks for it.
    ASSERT_TRUE(writer.Open(path.c_str(), UPDATEFILE));
    writer.BeginChunk(UPDATEDATA);
    writer.WriteString(UPDATE_NAME, "ab");
    writer.BeginChunk(CARDATA);
    writer.EndChunk();
    writer.EndChunk();
    ASSERT_TRUE(writer.Close());

    // Lengths count the payload without the chunk's own 8-byte header. UPDATE_NAME takes 8 + 2 =
    // 10 bytes and the empty CARDATA 8, so UPDATEDATA holds 18. With its header that is 26, and
    // VERSION adds 12, which gives 38 for UPDATEFILE. The top bit of a tag word marks children, so
    // CARDATA without any is plain 100.
    std::string expected = Word(0x80000005) + Word(38) +   // UPDATEFILE, with children
                           Word(0x20000000) + Word(4) + Word(1) +   // VERSION 1
                           Word(0x80000069) + Word(18) +   // UPDATEDATA
                           Word(0x60001388) + Word(2) + "ab" +   // UPDATE_NAME
                           Word(100) + Word(0);   // CARDATA, nothing inside
    EXPECT_EQ(expected, ReadFileBytes(path));
}

TEST_F(ChunkFile, EveryPayloadKindIsLaidOutAsTheFormatSays) {
    std::string path = dir.File("sample.chunk");
    ChunkFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), CARFILE));
    WriteSample(writer);
    ASSERT_TRUE(writer.Close());

    const std::string expected = Container(
            1, Version() +
                       Container(105, TextChunk(5000, "Track pack") + IntChunk(5001, -12) +
                                              Chunk(0x40000000u | 5003, Word(0xDEADBEEFu)) + TextChunk(5009, "") +
                                              Chunk(100, "") + Container(101, Container(102, Chunk(5008, "xyz"))) +
                                              IntChunk(5005, 7)) +
                       IntChunk(1700, 1));
    EXPECT_EQ(expected, ReadFileBytes(path));
}

TEST_F(ChunkFile, LargeFileChunk) {
    // Bigger than one copy block and than the old writer's first buffer.
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 131) ^ (i >> 9));
    std::string source = Write("payload.bin", payload);
    std::string path = dir.File("large.upd");
    ChunkFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), UPDATEFILE));
    writer.BeginChunk(UPDATEDATA);
    writer.WriteFile(UPDATE_FILE, source.c_str());
    writer.WriteFile(UPDATE_FILE, dir.File("no-such-file").c_str());   // writes no chunk
    writer.WriteInt(UPDATE_ID, 4);
    writer.EndChunk();
    ASSERT_TRUE(writer.Close());
    EXPECT_EQ(payload.size() + 8 + 12 + 8 + 8 + 12, ReadFileBytes(path).size());

    // The payload whole in one chunk, the missing file left out, the int after it.
    const std::string bytes = ReadFileBytes(path);
    auto top = Children(bytes);
    ASSERT_EQ(2u, top.size());
    ASSERT_EQ(UPDATEDATA.Id(), top[1].first);
    auto data = Children(top[1].second);
    ASSERT_EQ(2u, data.size());
    EXPECT_EQ(UPDATE_FILE.Id(), data[0].first);
    EXPECT_TRUE(data[0].second == Chunk(UPDATE_FILE.Id(), payload));
    EXPECT_EQ(IntChunk(UPDATE_ID, 4), data[1].second);
}

TEST_F(ChunkFile, NothingReachesTheTargetBeforeClose) {
    std::string path = Write("target.upd", "old contents");
    {
        ChunkFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), UPDATEFILE));
        writer.WriteString(UPDATE_NAME, "new");
        EXPECT_EQ("old contents", ReadFileBytes(path));
    }   // destruction closes
    EXPECT_EQ(Container(5, Version() + TextChunk(5000, "new")), ReadFileBytes(path));
    EXPECT_FALSE(std::ifstream(path + ".tmp").is_open());

    // A file that cannot be created: nothing is written and Close says so.
    ChunkFileWriter failing;
    EXPECT_FALSE(failing.Open(dir.File("no-folder/x.upd").c_str(), UPDATEFILE));
    failing.WriteInt(UPDATE_ID, 1);
    EXPECT_FALSE(failing.Close());
}

TEST_F(ChunkFile, WriterRefusesNestingPastItsBound) {
    // depth counts the chunks open while the innermost leaf is written, the file-type chunk included.
    for (int depth : {63, 64}) {
        SCOPED_TRACE(depth);
        std::string path = Write("deep.chunk", "old");
        ChunkFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), CARFILE));
        for (int i = 2; i < depth; ++i) writer.BeginChunk(CARDATA);
        writer.WriteInt(CD_ID, 5);
        for (int i = 2; i < depth; ++i) writer.EndChunk();
        bool written = writer.Close();
        if (depth == 64) {
            // Refused as a whole: the old file stays.
            EXPECT_FALSE(written);
            EXPECT_EQ("old", ReadFileBytes(path));
            continue;
        }
        ASSERT_TRUE(written);
        std::string inner = IntChunk(200, 5);
        for (int i = 2; i < depth; ++i) inner = Container(100, inner);
        EXPECT_EQ(Container(1, Version() + inner), ReadFileBytes(path));
    }
}

}   // namespace
