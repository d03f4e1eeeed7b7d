// ChunkFileWriter: writes a tagged chunk file, streamed to a temporary file beside the target.
#pragma once

#include "MoxDepot/MoxStr.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <vector>

// The file is streamed to "<target>.tmp" (made new, never written through what a killed run or
// anyone else left at that name) and lengths (and the has-children bit) are patched in
// place, so memory stays small whatever the payload size. The target is replaced only by a
// successful Close: until then nothing reaches it, and a failed file never replaces it.
class ChunkFileWriter {
public:
    // Open chunks the writer allows, the file-type chunk included: a bound for every reader, old
    // ones with a stack of 64 ends among them.
    static const int MAX_OPEN_CHUNKS = 63;

    ChunkFileWriter() = default;
    ~ChunkFileWriter();
    ChunkFileWriter(const ChunkFileWriter&) = delete;
    ChunkFileWriter& operator=(const ChunkFileWriter&) = delete;

    // Begins the file-type chunk and writes VERSION 1 inside it. False when the temporary file
    // cannot be created; the writer then writes nothing.
    bool Open(MoxStr path, int32_t fileType);
    // Ends every open chunk and puts the file in place of the target. False when anything
    // failed (no file, a write error, a chunk too deep or too long); the target is then untouched.
    bool Close();

    void BeginChunk(uint32_t tagWord);   // the caller's kind bits are kept
    void EndChunk();   // never ends the file-type chunk; Close does
    void WriteInt(int32_t tagId, int32_t value);
    void WriteWord(int32_t tagId, uint32_t value);
    void WriteString(int32_t tagId, MoxStr text);
    void WriteBytes(int32_t tagId, const void* data, uint32_t count);
    // The whole file as one raw chunk; nothing at all when the file cannot be opened.
    void WriteFile(int32_t tagId, MoxStr path);
    // The same, with every byte of the file handed to seen on its way (one read of the file).
    void WriteFile(int32_t tagId, MoxStr path, const std::function<void(const char* data, size_t count)>& seen);
    // WriteInt that answers where its value lies, for a PatchInt once the value is known.
    uint64_t WriteIntAt(int32_t tagId, int32_t value);
    void PatchInt(uint64_t offset, int32_t value);

    bool Failed() const { return failed; }

private:
    struct OpenChunk {
        uint64_t lengthOffset;   // file offset of the length field
        uint32_t tagWord;
        bool hasChildren;
    };
    void Append(const void* data, size_t count);
    void Flush();
    void PatchWord(uint64_t offset, uint32_t value);
    void EndInnermost();
    void WriteFour(uint32_t tagWord, uint32_t value);
    void Fail() { failed = true; }

    BlockFile out;
    MoxStr targetPath;
    MoxStr tempPath;
    bool open = false;
    bool failed = false;
    uint64_t written = 0;   // bytes already written to the file
    std::vector<char> pending;   // bytes not yet handed over, starting at offset `written`
    std::vector<OpenChunk> chunks;
};
