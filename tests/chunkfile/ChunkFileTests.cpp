// Chunk file reader and writer: byte layout, round trips, false answers and broken files.
#include "chunkfile/ChunkFileReader.h"
#include "chunkfile/ChunkFileWriter.h"
#include "chunkfile/TagId.h"
#include "tests/chunkfile/ChunkBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Checks the chunk file writer and reader against each other and against bytes spelled out by
// hand, so that a mistake both sides share still shows. The tests put files into the fixture's
// temporary folder, through ChunkFileWriter or Write, and mostly compare the trace that Walk
// returns with a literal string. A writer has to be closed, by Close or by destruction, before its
// target can be read back. The later tests feed deep nesting, overlong lengths, cut files and
// flipped bytes, where the reader has to stop instead of running on.
class ChunkFile : public TempDirTest {
protected:
    // Returns the path so that the call can stand inside an Open. Writing the same name again
    // replaces the file, which the loops below rely on.
    std::string Write(const std::string& name, const std::string& bytes) {
        WriteFileBytes(dir.File(name), bytes);
        return dir.File(name);
    }
    // Opens the bytes as a file of the given type and walks it (see Walk).
    std::string OpenAndWalk(const std::string& bytes, int32_t fileType, int32_t* opened = nullptr) {
        std::string path = Write("walk.chunk", bytes);
        ChunkFileReader reader;
        int32_t result = reader.Open(path.c_str(), fileType);
        if (opened) *opened = result;
        // Only the answer 1 leads to a walk. With type -1 Open answers the first tag's id, so a
        // first tag other than 1 would come back as "closed" here too.
        if (result != 1) return "closed";
        return Walk(reader);
    }
};

// A file with every kind of payload and the nesting shapes that matter for false answers.
void WriteSample(ChunkFileWriter& writer) {
    writer.BeginChunk(UPDATEDATA);
    writer.WriteString(UPDATE_NAME, "Track pack");
    writer.WriteInt(UPDATE_ID, -12);
    // Both -12 above and this value have the top bit set: the first must come back signed, the
    // second as the unsigned 3735928559.
    writer.WriteWord(UPDATE_CRC, 0xDEADBEEFu);
    writer.WriteString(UPDATE_SIZE, "");
    writer.BeginChunk(CARDATA);   // empty container: no has-children bit, no false answer
    writer.EndChunk();
    writer.BeginChunk(DECALDATA);
    writer.BeginChunk(MECHANIC);
    writer.WriteBytes(UPDATE_FILE, "xyz", 3);   // last child of two containers at once
    writer.EndChunk();
    writer.EndChunk();
    // Follows two containers that ended together, so it reads back under UPDATEDATA only if the
    // reader left exactly two levels.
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

TEST_F(ChunkFile, EverythingWrittenReadsBack) {
    std::string path = dir.File("sample.chunk");
    ChunkFileWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str(), CARFILE));
    WriteSample(writer);
    ASSERT_TRUE(writer.Close());

    ChunkFileReader reader;
    ASSERT_EQ(1, reader.Open(path.c_str(), CARFILE));
    // One false per ended container: none for the empty CARDATA, two after the leaf that ends
    // MECHANIC and DECALDATA, two when JOB_ID ends the file-type chunk, then the file's end.
    EXPECT_EQ(
            "0=1 105{ 5000'Track pack' 5001=-12 5003:3735928559 5009'' 100#0 101{ 102{ 5008#3 } } "
            "5005=7 } 1700=1 } .",
            Walk(reader));
    EXPECT_FALSE(reader.NextChunk());   // and it stays at the end
    // Reaching the regular end of the file does not count as a refusal.
    EXPECT_FALSE(reader.Refused());
}

// For a given type Open answers 1 if the first tag matches and VERSION 1 is a direct child of the
// file-type chunk, at whatever place among the children; otherwise 0. With type -1 it answers the
// first tag's id, or -1 for a file that exists but is empty.
TEST_F(ChunkFile, OpenChecksTypeAndVersion) {
    const std::string body = Container(105, IntChunk(5001, 3));
    struct Row {
        const char* what;
        std::string bytes;
        int32_t type;
        int32_t result;
    };
    // The version-only file is 20 bytes long: 8 for the file-type header, 8 for the VERSION header
    // and 4 for its value. A cut at 6 splits the first header, a cut at 18 the version number.
    const Row rows[] = {
            {"empty file", "", 5, 0},
            {"empty file, any type", "", -1, -1},
            {"wrong type", Container(1, Version() + body), 5, 0},
            {"any type answers the first tag", Container(1, Version() + body), -1, 1},
            {"version 2", Container(5, Version(2) + body), 5, 0},
            {"no version", Container(5, body), 5, 0},
            {"version after the data", Container(5, body + Version()), 5, 1},
            {"version only", Container(5, Version()), 5, 1},
            {"header cut", Container(5, Version()).substr(0, 6), 5, 0},
            {"version cut", Container(5, Version()).substr(0, 18), 5, 0},
            {"version inside a container only", Container(5, Container(105, Version())), 5, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // No row expects 99, so an answer that was never stored fails the comparison.
        int32_t opened = 99;
        OpenAndWalk(row.bytes, row.type, &opened);
        EXPECT_EQ(row.result, opened);
    }
    ChunkFileReader reader;
    EXPECT_EQ(0, reader.Open(dir.File("missing.chunk").c_str(), 5));
    // A missing file answers 0 even for any type, which keeps it apart from the empty file's -1.
    EXPECT_EQ(0, reader.Open(dir.File("missing.chunk").c_str(), -1));
    EXPECT_FALSE(reader.IsOpen());
}

TEST_F(ChunkFile, OpenLeavesTheReaderAtTheFirstChild) {
    const std::string body = Container(105, IntChunk(5001, 3));
    // VERSION stands last, so Open has to pass the container to find it and then go back; the walk
    // still begins with 105.
    EXPECT_EQ("105{ 5001=3 } 0=1 } .", OpenAndWalk(Container(5, body + Version()), 5));
}

TEST_F(ChunkFile, FindAndStatesRewind) {
    // Tag 5001 occurs twice, as 3 inside container 105 and as 9 beside it, so the value read tells
    // which one a search found.
    std::string path = Write("find.chunk", Container(5, Version() + TextChunk(5000, "a") +
                                                                Container(105, IntChunk(5001, 3) + IntChunk(5006, 2)) +
                                                                IntChunk(5001, 9)));
    ChunkFileReader reader;
    ASSERT_EQ(1, reader.Open(path.c_str(), 5));
    // FindChunk skips the container whole and finds the later sibling.
    ASSERT_TRUE(reader.FindChunk(5001));
    int32_t v = 0;
    reader.ReadInt(v);
    EXPECT_EQ(9, v);
    // FindChunk only looks forward, and 5000 already lies behind. FindChunkFromStart below rewinds
    // first and so reaches 105, which was passed as well.
    EXPECT_FALSE(reader.FindChunk(5000));

    ASSERT_TRUE(reader.FindChunkFromStart(105));
    ChunkReaderState saved;
    // Saved just inside 105 with two chunks open, hence the depth of 2 for Walk. Restoring must
    // bring back the open containers as well as the position, or the closing braces of the second
    // walk would differ.
    reader.SaveState(saved);
    EXPECT_EQ("5001=3 5006=2 } 5001=9 } .", Walk(reader, 2));
    reader.RestoreState(saved);
    EXPECT_EQ("5001=3 5006=2 } 5001=9 } .", Walk(reader, 2));
    EXPECT_FALSE(reader.FindChunkFromStart(4711));
}

TEST_F(ChunkFile, ReadsOfTextsAndFlags) {
    std::string path =
            Write("text.chunk", Container(5, Version() + TextChunk(5000, std::string("a\0b\0", 4)) +
                                                     TextChunk(5002, "") + IntChunk(1, 0) + IntChunk(2, 256)));
    ChunkFileReader reader;
    ASSERT_EQ(1, reader.Open(path.c_str(), 5));
    ASSERT_TRUE(reader.FindChunk(5000));
    // The earlier value shows that ReadString replaces the text; the empty chunk read next has to
    // clear it too.
    MoxStr text = "old";
    reader.ReadString(text);
    EXPECT_EQ("ab", text.Str());   // zero bytes add nothing
    ASSERT_TRUE(reader.NextChunk());
    reader.ReadString(text);
    EXPECT_TRUE(text.IsEmpty());
    bool flag = true;
    ASSERT_TRUE(reader.NextChunk());
    reader.ReadBool(flag);
    EXPECT_FALSE(flag);
    ASSERT_TRUE(reader.NextChunk());
    // 256 lies in the file as 00 01 00 00, so a flag taken from the first byte alone would come
    // out false.
    reader.ReadBool(flag);
    EXPECT_TRUE(flag);
}

TEST_F(ChunkFile, LargeFileChunkAndExtraction) {
    // Bigger than one copy block and than the old writer's first buffer.
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    // i * 131 alone repeats every 256 bytes; the i >> 9 term changes the pattern from one 512-byte
    // stretch to the next, so neighbouring stretches differ.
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
    // Around the payload stand 8 bytes for UPDATEFILE, 12 for VERSION, 8 for UPDATEDATA, 8 for the
    // UPDATE_FILE header and 12 for UPDATE_ID, 48 in all. The source that does not exist adds
    // nothing, not even an empty chunk.
    EXPECT_EQ(payload.size() + 8 + 12 + 8 + 8 + 12, ReadFileBytes(path).size());

    ChunkFileReader reader;
    ASSERT_EQ(1, reader.Open(path.c_str(), UPDATEFILE));
    ASSERT_TRUE(reader.FindChunk(UPDATEDATA));
    ASSERT_TRUE(reader.NextChunk());
    ASSERT_EQ(UPDATE_FILE.Id(), reader.CurrentTag());
    EXPECT_EQ(payload.size(), reader.Length());
    ASSERT_TRUE(reader.ExtractToFile(dir.File("out.bin").c_str()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of payload.
    EXPECT_TRUE(ReadFileBytes(dir.File("out.bin")) == payload);
    // Extraction uses up the chunk, so the walk goes on with its next sibling, two chunks deep.
    EXPECT_EQ("5001=4 } } .", Walk(reader, 2));
}

TEST_F(ChunkFile, NothingReachesTheTargetBeforeClose) {
    std::string path = Write("target.upd", "old contents");
    {
        ChunkFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), UPDATEFILE));
        writer.WriteString(UPDATE_NAME, "new");
        EXPECT_EQ("old contents", ReadFileBytes(path));
    }   // destruction closes
    ChunkFileReader reader;
    ASSERT_EQ(1, reader.Open(path.c_str(), UPDATEFILE));
    EXPECT_EQ("0=1 5000'new' } .", Walk(reader));
    reader.Close();
    EXPECT_FALSE(std::ifstream(path + ".tmp").is_open());

    // A file that cannot be created: nothing is written and Close says so.
    ChunkFileWriter failing;
    EXPECT_FALSE(failing.Open(dir.File("no-folder/x.upd").c_str(), UPDATEFILE));
    // Writing after a failed Open is allowed and has no effect; the failure comes out again in
    // Close.
    failing.WriteInt(UPDATE_ID, 1);
    EXPECT_FALSE(failing.Close());
}

TEST_F(ChunkFile, WriterRefusesNestingPastTheReadersStack) {
    // depth counts the chunks open while the innermost leaf is written, the file-type chunk included.
    for (int depth : {63, 64}) {
        SCOPED_TRACE(depth);
        std::string path = Write("deep.chunk", "old");
        ChunkFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), CARFILE));
        // The file-type chunk is the first and the leaf the last, so depth 63 takes 61 containers
        // in between (i from 2 to 62) and depth 64 takes 62.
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
        ChunkFileReader reader;
        ASSERT_EQ(1, reader.Open(path.c_str(), CARFILE));
        std::string trace = Walk(reader);
        EXPECT_NE(std::string::npos, trace.find("100{ 200=5 }"));
        EXPECT_FALSE(reader.Refused());
    }
}

TEST_F(ChunkFile, ReaderRefusesNestingPastItsStack) {
    // 63 open chunks are followed; a 64th header is refused and the reader stays at the end.
    for (int depth : {63, 64}) {
        SCOPED_TRACE(depth);
        std::string inner = IntChunk(200, 5);
        // Wraps from the inside out, with the same count as in the writer's test: 61 containers
        // for depth 63, so that the leaf is the 63rd chunk.
        for (int i = 2; i < depth; ++i) inner = Container(100, inner);
        std::string bytes = Container(1, Version() + inner);
        std::string path = Write("deep.chunk", bytes);
        ChunkFileReader reader;
        ASSERT_EQ(1, reader.Open(path.c_str(), 1));
        std::string trace = Walk(reader);
        if (depth == 63) {
            EXPECT_NE(std::string::npos, trace.find("200=5"));
            EXPECT_FALSE(reader.Refused());
        } else {
            EXPECT_EQ(std::string::npos, trace.find("200"));
            EXPECT_TRUE(reader.Refused());
            // After a refusal ReadInt leaves the caller's variable as it was.
            int32_t v = 77;
            reader.ReadInt(v);
            EXPECT_EQ(77, v);
        }
    }
}

TEST_F(ChunkFile, LengthsPastTheParentAreRefused) {
    struct Row {
        const char* what;
        std::string bytes;
        const char* trace;
    };
    // In the first row the container holds 12 bytes, but its child claims 40 after its header. In
    // the second, adding 0xFFFFFFFF to a 32-bit offset gives one less than the offset, which would
    // pass a plain comparison with the parent's end. Both refusals end the whole walk: chunk 7
    // never shows up, only the false answers for the chunks still open.
    const Row rows[] = {
            {"child longer than its container",
             Container(5, Version() + Container(105, ChunkWithLength(0x20001389, 40, Word(3))) + IntChunk(7, 1)),
             "105{ } } ."},
            {"length that wraps the offset",
             Container(5, Version() + ChunkWithLength(0x20001389, 0xFFFFFFFFu, Word(3))), "} ."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string path = Write("bad.chunk", row.bytes);
        ChunkFileReader reader;
        ASSERT_EQ(1, reader.Open(path.c_str(), 5));
        // Steps past VERSION so that the trace holds only what follows it.
        ASSERT_TRUE(reader.FindChunk(0));
        int32_t v = 0;
        reader.ReadInt(v);
        EXPECT_EQ(row.trace, Walk(reader));
    }
}

TEST_F(ChunkFile, PayloadCutByTheEndOfTheFile) {
    // The headers promise 100 bytes; 5 arrive.
    std::string bytes = Container(5, Version() + Container(105, TextChunk(5000, std::string(100, 'x'))));
    bytes.resize(bytes.size() - 95);
    std::string path = Write("cut.chunk", bytes);
    ChunkFileReader reader;
    ASSERT_EQ(1, reader.Open(path.c_str(), 5));
    ASSERT_TRUE(reader.FindChunk(105));
    ChunkReaderState atData;
    // ReadString uses up the chunk, and the same chunk is needed again for the extraction below.
    reader.SaveState(atData);
    ASSERT_TRUE(reader.NextChunk());
    MoxStr text;
    reader.ReadString(text);
    EXPECT_EQ("xxxxx", text.Str());
    EXPECT_FALSE(reader.NextChunk());
    EXPECT_FALSE(reader.NextChunk());

    reader.RestoreState(atData);
    ASSERT_TRUE(reader.NextChunk());
    WriteFileBytes(dir.File("part.bin"), "previous contents");
    // A short extraction is reported but not undone: the previous contents are gone and the five
    // bytes that arrived stand in their place.
    EXPECT_FALSE(reader.ExtractToFile(dir.File("part.bin").c_str()));
    EXPECT_EQ("xxxxx", ReadFileBytes(dir.File("part.bin")));
    EXPECT_FALSE(reader.NextChunk());

    // An integer cut after two bytes keeps the old value's upper bytes.
    std::string intBytes = Container(5, Version() + IntChunk(5001, 0x0102));
    intBytes.resize(intBytes.size() - 2);
    ASSERT_EQ(1, reader.Open(Write("cutint.chunk", intBytes).c_str(), 5));
    ASSERT_TRUE(reader.FindChunk(5001));
    // The file still holds 02 01, the low half of the number. Only those two bytes are replaced,
    // so 0x7F000000 becomes 0x7F000102 and not 0x00000102.
    int32_t v = 0x7F000000;
    reader.ReadInt(v);
    EXPECT_EQ(0x7F000102, v);
    EXPECT_FALSE(reader.NextChunk());
}

// Walks the whole file the way a careful caller does; must end, whatever the bytes.
std::string WalkAnything(const std::string& path, int32_t type) {
    ChunkFileReader reader;
    int32_t opened = reader.Open(path.c_str(), type);
    if (opened != 1) return "closed";
    std::string trace = Walk(reader);
    // The answer does not matter; the search only has to return, even after a walk that ended
    // early.
    reader.FindChunkFromStart(UPDATE_FILE);
    return trace;
}

TEST_F(ChunkFile, CutAnywhereOrFlippedNeverBreaksTheReader) {
    std::string path = dir.File("sample.chunk");
    {
        // The block ends the writer's life, which closes the file before it is read below.
        ChunkFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str(), CARFILE));
        WriteSample(writer);
    }
    const std::string whole = ReadFileBytes(path);
    const std::string fullTrace = WalkAnything(path, CARFILE);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string trace = WalkAnything(Write("cut.chunk", whole.substr(0, cut)), CARFILE);
        // Until VERSION is whole the file does not open; afterwards the walk ends at the cut.
        if (cut < 20)
            EXPECT_EQ("closed", trace);
        else
            EXPECT_NE(std::string::npos, trace.find('.'));
        // Walk gives up after 100000 steps with this mark, so finding it means the reader kept
        // answering without reaching an end.
        EXPECT_EQ(std::string::npos, trace.find("(no end)"));
    }
    for (size_t at = 0; at < whole.size(); ++at) {
        // The masks change the lowest bit, the highest bit and the whole byte. In the last byte of
        // a tag word 0x80 toggles the has-children bit, so leaves get read as containers and the
        // reverse. What the trace shows is left open.
        for (unsigned char mask : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE("flip at " + std::to_string(at) + " mask " + std::to_string(mask));
            std::string bytes = whole;
            bytes[at] = static_cast<char>(bytes[at] ^ mask);
            std::string trace = WalkAnything(Write("flip.chunk", bytes), CARFILE);
            EXPECT_EQ(std::string::npos, trace.find("(no end)"));
        }
    }
    EXPECT_NE("closed", fullTrace);
}

}   // namespace
