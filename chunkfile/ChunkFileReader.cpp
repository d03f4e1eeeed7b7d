// ChunkFileReader: header walking with an end-offset stack, bounded reads and block copies.
#include "chunkfile/ChunkFileReader.h"

#include "chunkfile/BlockBuffer.h"
#include "chunkfile/TagId.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {
// Walks nested chunks by keeping the file offset at which each open chunk ends. NextChunk first
// closes the chunks whose end the position has reached, then reads one header and pushes its end;
// the payload reads, SkipChunk and ExtractToFile move the position on. That position is counted
// apart from the stream's own and may run past the end of the file. SkipChunk, ReadString and
// ExtractToFile use the chunk's full length, so they belong right after NextChunk, before part of
// the payload is read.
const uint64_t SENTINEL_END = UINT64_MAX;   // never reached by any position
const uint32_t COPY_BLOCK = 1u << 20;
}   // namespace

ChunkFileReader::~ChunkFileReader() { Close(); }

void ChunkFileReader::Close() {
    if (file.is_open()) file.close();
    file.clear();
    fileSize = 0;
}

void ChunkFileReader::SeekTo(uint64_t offset) {
    // Past the end of the file the stream waits at its end; reads then find nothing.
    file.clear();
    file.seekg(static_cast<std::streamoff>(std::min(offset, fileSize)), std::ios::beg);
}

void ChunkFileReader::Reset() {
    current = ChunkReaderState();
    current.ends[0] = SENTINEL_END;
    SeekTo(0);
}

int32_t ChunkFileReader::Open(MoxStr path, int32_t fileType) {
    Close();
    filePath = path.Str();
    file.open(path.CStr(), std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        Close();
        return 0;
    }
    file.seekg(0, std::ios::end);
    std::streamoff size = file.tellg();
    fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    Reset();
    NextChunk();
    // The file stays open here, standing just behind the first header.
    if (fileType < 0) return current.tagId;
    if (current.tagId != fileType) {
        Close();
        return 0;
    }
    // The search for VERSION moves through the file's children; going back to this state lets the
    // caller start at the first child again.
    ChunkReaderState afterHeader;
    SaveState(afterHeader);
    // A VERSION whose value the file cuts short is no VERSION 1.
    unsigned char version[4] = {0, 0, 0, 0};
    if (!FindChunk(VERSION) || ReadRaw(version, 4) != 4 || ChunkWord(version) != 1u) {
        Close();
        return 0;
    }
    RestoreState(afterHeader);
    return 1;
}

// The mark lives in the reader's state, so Reset clears it, and so does restoring a state saved
// before the broken header.
void ChunkFileReader::Refuse() {
    current.refused = true;
    current.pendingEnds = 0;
}

uint32_t ChunkFileReader::ReadRaw(void* data, uint32_t count) {
    if (!file.is_open() || current.refused) return 0;
    // The limit is the end of the file, not of the chunk: a caller must not ask for more than the
    // chunk holds.
    uint64_t available = current.position < fileSize ? fileSize - current.position : 0;
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count, available));
    uint32_t got = 0;
    if (want > 0) {
        file.read(static_cast<char*>(data), want);
        got = static_cast<uint32_t>(file.gcount());
        if (got < want) file.clear();
    }
    // The full count is added even after a short read, so the position still agrees with the ends
    // that the headers declared.
    current.position += count;
    return got;
}

bool ChunkFileReader::NextChunk() {
    if (!file.is_open() || current.refused) return false;
    if (current.pendingEnds > 0) {
        --current.pendingEnds;
        if (current.pendingEnds > 0) return false;
    } else {
        int ended = 0;
        // A chunk is never pushed with an end beyond its parent's, so the ended ones are the
        // topmost and can be dropped by count.
        for (int i = 0; i <= current.top; ++i) {
            if (current.ends[i] <= current.position) ++ended;
        }
        current.top -= ended;
        // The last chunk read ends silently; each container ending with it costs one false. If a
        // child and its parent both end at 40, ended is 2 and pendingEnds 1: this call answers
        // false, and the next one reads the header at 40.
        current.pendingEnds = ended - 1;
        if (current.pendingEnds > 0) return false;
    }

    unsigned char header[8];
    if (current.position + 8 > fileSize) {
        // The end of the file: leave the position where it is, so every later call says the same.
        return false;
    }
    if (ReadRaw(header, 8) != 8) return false;
    uint32_t tagWord = ChunkWord(header);
    uint32_t length = ChunkWord(header + 4);

    uint64_t end = current.position + length;
    // The first test keeps the index inside ends, the second keeps the ends nested. A first-level
    // chunk is measured against the sentinel only, so its length may exceed the file.
    if (current.top + 1 >= STACK_SIZE || end > current.ends[current.top]) {
        Refuse();
        return false;
    }
    ++current.top;
    current.ends[current.top] = end;
    current.hasChildren = (tagWord & TAG_HAS_CHILDREN) != 0;
    current.payloadKind = static_cast<int32_t>((tagWord & TAG_KIND_MASK) >> 29);
    current.tagId = static_cast<int32_t>(tagWord & TAG_ID_MASK);
    current.length = length;
    return true;
}

bool ChunkFileReader::FindChunk(int32_t tagId) {
    while (NextChunk()) {
        if (current.tagId == tagId) return true;
        // Skipping the payload keeps the search on one level: children of the chunks passed over
        // are not looked at.
        SkipChunk();
    }
    return false;
}

bool ChunkFileReader::FindChunkFromStart(int32_t tagId) {
    if (!file.is_open()) return false;
    Reset();
    // This enters the file-type chunk, so the search runs over its direct children.
    if (!NextChunk()) return false;
    return FindChunk(tagId);
}

void ChunkFileReader::ReadInt(int32_t& value) {
    uint32_t bits = static_cast<uint32_t>(value);
    ReadInt(bits);
    value = static_cast<int32_t>(bits);
}

void ChunkFileReader::ReadInt(uint32_t& value) {
    // The old value is laid out in file order first, so a short read replaces only its low bytes:
    // 0x01020304 with AA BB arriving becomes 0x0102BBAA.
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    ReadRaw(bytes, 4);
    value = ChunkWord(bytes);
}

void ChunkFileReader::ReadBool(bool& value) {
    uint32_t bits = value ? 1u : 0u;
    ReadInt(bits);
    value = bits != 0;
}

void ChunkFileReader::ReadString(MoxStr& text) {
    text.Empty();
    uint32_t remaining = current.length;
    std::string collected;
    uint64_t available = current.position < fileSize ? fileSize - current.position : 0;
    // The length comes from the file and may be far too large, so no more is reserved than the
    // file can still deliver, and at most 1 MiB.
    collected.reserve(static_cast<size_t>(std::min<uint64_t>(remaining, std::min<uint64_t>(available, COPY_BLOCK))));
    std::vector<char> block(std::min(remaining, COPY_BLOCK));
    while (remaining > 0) {
        uint32_t piece = std::min(remaining, COPY_BLOCK);
        uint32_t got = ReadRaw(block.data(), piece);
        for (uint32_t i = 0; i < got; ++i) {
            if (block[i] != '\0') collected += block[i];
        }
        remaining -= piece;
        if (got < piece) {
            // ReadRaw has already counted this piece; adding the rest puts the position at the
            // chunk's declared end.
            current.position += remaining;
            break;
        }
    }
    text = collected.c_str();
}

uint32_t ChunkFileReader::ReadBytes(void* data, uint32_t count) { return ReadRaw(data, count); }

void ChunkFileReader::SkipChunk() {
    if (!file.is_open() || current.refused) return;
    current.position += current.length;
    SeekTo(current.position);
}

bool ChunkFileReader::ExtractToFile(MoxStr path) {
    if (!file.is_open() || current.refused) return false;
    std::ofstream out(path.CStr(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        SkipChunk();
        return false;
    }
    uint32_t remaining = current.length;
    BlockBuffer block(std::min(remaining, COPY_BLOCK));
    bool complete = true;
    // Whatever the stream holds already goes first, so that every later read lands on the
    // aligned block and goes straight from the file.
    std::streamsize buffered = file.rdbuf()->in_avail();
    // Only the first piece has this size. It never exceeds COPY_BLOCK or the remaining length, so
    // it fits the block.
    uint32_t first = buffered > 0 ? static_cast<uint32_t>(std::min<std::streamsize>(buffered, COPY_BLOCK)) : COPY_BLOCK;
    while (remaining > 0) {
        uint32_t piece = std::min(remaining, first);
        first = COPY_BLOCK;
        uint32_t got = ReadRaw(block.Data(), piece);
        out.write(block.Data(), got);
        remaining -= piece;
        if (got < piece || !out) {
            complete = false;
            current.position += remaining;
            // After a failed write the stream may stand in the middle of the chunk, so it has to
            // be moved to the new position.
            SeekTo(current.position);
            break;
        }
    }
    // Closing writes out what the stream still buffers, so a full disk may show only in the fail
    // test after it.
    out.close();
    return complete && !out.fail();
}

void ChunkFileReader::SaveState(ChunkReaderState& state) const { state = current; }

void ChunkFileReader::RestoreState(const ChunkReaderState& state) {
    if (!file.is_open()) return;
    Reset();
    current = state;
    SeekTo(current.position);
}
