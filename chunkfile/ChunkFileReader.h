// ChunkFileReader: walks the chunks of a tagged chunk file and reads their payloads.
#pragma once

#include "MoxDepot/MoxStr.h"

#include <cstdint>
#include <fstream>
#include <string>

// Copy of the reader's position and open-chunk stack (SaveState / RestoreState).
// Offsets are kept in 64 bits so that no sum of a position and a 32-bit length can wrap.
struct ChunkReaderState {
    uint64_t position = 0;
    int32_t tagId = -1;
    bool hasChildren = false;
    int32_t payloadKind = 0;
    uint32_t length = 0;
    int32_t pendingEnds = 0;
    int32_t top = 0;
    uint64_t ends[64] = {};
    bool refused = false;
};

// A 32-bit value as chunk files hold them (least significant byte first): a header's tag word
// and length, an int chunk's value. For whoever reads chunk bytes without a reader.
inline uint32_t ChunkWord(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t(bytes[3]) << 24);
}

class ChunkFileReader {
public:
    static const int STACK_SIZE = 64;   // entry 0 is a sentinel: at most 63 open chunks

    ChunkFileReader() = default;
    ~ChunkFileReader();
    ChunkFileReader(const ChunkFileReader&) = delete;
    ChunkFileReader& operator=(const ChunkFileReader&) = delete;

    // fileType >= 0: 1 when the file opens as that type with VERSION 1, else 0 (closed).
    // fileType < 0: the tag id of the first chunk, unchecked (-1 for a file too short).
    int32_t Open(MoxStr path, int32_t fileType);
    void Close();
    bool IsOpen() const { return file.is_open(); }

    // False at the end of a container (once per ended container) and at the end of the file.
    // A header whose chunk would run past its parent's end, or that would open a 64th chunk,
    // is refused: NextChunk answers false from then on, as at the end of the file.
    bool NextChunk();
    bool FindChunk(int32_t tagId);
    bool FindChunkFromStart(int32_t tagId);

    // The current chunk, as read by the last successful NextChunk.
    int32_t CurrentTag() const { return current.tagId; }
    bool HasChildren() const { return current.hasChildren; }
    int32_t PayloadKind() const { return current.payloadKind; }
    uint32_t Length() const { return current.length; }
    // Bytes consumed from the start of the file: the payload's offset right after NextChunk.
    uint64_t Position() const { return current.position; }
    // True once a broken header was refused.
    bool Refused() const { return current.refused; }

    // Reads stop at the end of the file; the bytes that did not arrive keep the value's old
    // bytes. Each read advances the position by the bytes asked for.
    void ReadInt(int32_t& value);
    void ReadInt(uint32_t& value);
    void ReadBool(bool& value);
    void ReadString(MoxStr& text);   // the current chunk's length in bytes; zero bytes dropped
    // Up to count bytes into data; answers how many arrived.
    uint32_t ReadBytes(void* data, uint32_t count);
    void SkipChunk();
    // False when the input ends early (the file keeps what was copied) or the file cannot be
    // written; either way the chunk is consumed.
    bool ExtractToFile(MoxStr path);

    void SaveState(ChunkReaderState& state) const;
    void RestoreState(const ChunkReaderState& state);

private:
    void Reset();
    void SeekTo(uint64_t offset);
    uint32_t ReadRaw(void* data, uint32_t count);
    void Refuse();

    std::ifstream file;
    std::string filePath;
    uint64_t fileSize = 0;
    ChunkReaderState current;
};
