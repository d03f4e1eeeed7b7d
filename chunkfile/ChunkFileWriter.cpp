// ChunkFileWriter: chunk headers are patched in the pending buffer when still there, else in the file.
#include "chunkfile/ChunkFileWriter.h"

#include "chunkfile/TagId.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
const size_t PENDING_LIMIT = 1u << 20;
const size_t COPY_BLOCK = 256u << 10;   // seen and written while it stays in the processor's cache
const size_t MAP_WINDOW = 8u << 20;

// Lowest byte first, the order ChunkWord reads back: 0x20000001 is stored as 01 00 00 20.
void PutWord(unsigned char* bytes, uint32_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}
}   // namespace

// A writer dropped while open is still finished, target included, but Close's answer is lost; call
// Close to learn whether it worked.
ChunkFileWriter::~ChunkFileWriter() { Close(); }

bool ChunkFileWriter::Open(MoxStr path, int32_t fileType) {
    if (open) Close();
    targetPath = path;
    tempPath = path + ".tmp";
    failed = false;
    written = 0;
    pending.clear();
    chunks.clear();
    RemoveFile(tempPath.Str());   // a link there goes, its target stays
    // Set before the create attempt, so that a Close after a failed one still runs through and
    // clears the temporary name.
    open = true;
    if (!out.OpenToCreate(tempPath.Str())) {
        Fail();
        return false;
    }
    pending.reserve(PENDING_LIMIT);
    BeginChunk(static_cast<uint32_t>(fileType) & TAG_ID_MASK);
    WriteInt(VERSION, 1);
    return true;
}

// written moves on even after a failure, when the bytes are dropped, so written plus the pending
// size stays the end of the file as the offsets count it.
void ChunkFileWriter::Flush() {
    if (pending.empty()) return;
    if (!failed) {
        if (!out.WriteAt(pending.data(), pending.size(), written)) Fail();
    }
    written += pending.size();
    pending.clear();
}

void ChunkFileWriter::Append(const void* data, size_t count) {
    if (!open || failed) return;
    // A block that does not fit pushes out what is pending first. Hence pending is empty whenever
    // a block of PENDING_LIMIT or more goes straight out below, and the bytes keep their order.
    if (pending.size() + count > PENDING_LIMIT) Flush();
    if (count >= PENDING_LIMIT) {
        // A big block goes straight to the stream.
        if (!out.WriteAt(data, count, written)) Fail();
        written += count;
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    pending.insert(pending.end(), bytes, bytes + count);
}

// The four bytes lie wholly on one side of written: a header or an int value enters pending in one
// Append, and Flush empties pending as a whole.
void ChunkFileWriter::PatchWord(uint64_t offset, uint32_t value) {
    unsigned char bytes[4];
    PutWord(bytes, value);
    if (offset >= written) {
        std::memcpy(pending.data() + (offset - written), bytes, 4);
        return;
    }
    // Already in the file: written where it lies.
    if (failed) return;
    if (!out.WriteAt(bytes, 4, offset)) Fail();
}

void ChunkFileWriter::BeginChunk(uint32_t tagWord) {
    if (!open || failed) return;
    if (static_cast<int>(chunks.size()) >= MAX_OPEN_CHUNKS) {
        // Deeper than any reader follows: the file is refused as a whole.
        Fail();
        return;
    }
    if (!chunks.empty()) chunks.back().hasChildren = true;
    unsigned char header[8];
    PutWord(header, tagWord);
    PutWord(header + 4, 0);
    uint64_t start = written + pending.size();
    Append(header, 8);
    chunks.push_back(OpenChunk{start + 4, tagWord, false});
}

void ChunkFileWriter::EndInnermost() {
    OpenChunk chunk = chunks.back();
    chunks.pop_back();
    // With the file type's header at 0 and VERSION's at 8, VERSION's value ends at 20. Ended
    // there, the outer chunk has length 20 - 4 - 4 = 12: eight header bytes and four of value.
    uint64_t length = written + pending.size() - chunk.lengthOffset - 4;
    if (length > 0xFFFFFFFFu) {
        Fail();
        return;
    }
    // BeginChunk wrote the tag before any child could exist, so the word just before the length is
    // rewritten with the bit added.
    if (chunk.hasChildren) PatchWord(chunk.lengthOffset - 4, chunk.tagWord | TAG_HAS_CHILDREN);
    PatchWord(chunk.lengthOffset, static_cast<uint32_t>(length));
}

void ChunkFileWriter::EndChunk() {
    if (!open || failed || chunks.size() <= 1) return;
    EndInnermost();
}

void ChunkFileWriter::WriteFour(uint32_t tagWord, uint32_t value) {
    unsigned char bytes[4];
    PutWord(bytes, value);
    BeginChunk(tagWord);
    Append(bytes, 4);
    EndChunk();
}

void ChunkFileWriter::WriteInt(int32_t tagId, int32_t value) {
    WriteFour((static_cast<uint32_t>(tagId) & TAG_ID_MASK) | TAG_KIND_INT, static_cast<uint32_t>(value));
}

void ChunkFileWriter::WriteWord(int32_t tagId, uint32_t value) {
    WriteFour((static_cast<uint32_t>(tagId) & TAG_ID_MASK) | TAG_KIND_WORD, value);
}

uint64_t ChunkFileWriter::WriteIntAt(int32_t tagId, int32_t value) {
    // The value follows the chunk's eight header bytes: a chunk that starts at 20 has its value at
    // 28.
    uint64_t at = written + pending.size() + 8;
    WriteInt(tagId, value);
    return at;
}

void ChunkFileWriter::PatchInt(uint64_t offset, int32_t value) {
    // After a failure WriteIntAt still answers an offset, but no value was stored there, and
    // patching it could reach outside pending.
    if (!open || failed) return;
    PatchWord(offset, static_cast<uint32_t>(value));
}

void ChunkFileWriter::WriteString(int32_t tagId, MoxStr text) {
    BeginChunk((static_cast<uint32_t>(tagId) & TAG_ID_MASK) | TAG_KIND_TEXT);
    Append(text.CStr(), static_cast<size_t>(text.Length()));
    EndChunk();
}

void ChunkFileWriter::WriteBytes(int32_t tagId, const void* data, uint32_t count) {
    BeginChunk(static_cast<uint32_t>(tagId) & TAG_ID_MASK);
    Append(data, count);
    EndChunk();
}

void ChunkFileWriter::WriteFile(int32_t tagId, MoxStr path) { WriteFile(tagId, path, nullptr); }

void ChunkFileWriter::WriteFile(int32_t tagId, MoxStr path, const std::function<void(const char*, size_t)>& seen) {
    if (!open || failed) return;
    // Read where the system caches it; each piece is seen and written while still at hand.
    MappedFile in;
    if (!in.Open(path.Str())) return;
    BeginChunk(static_cast<uint32_t>(tagId) & TAG_ID_MASK);
    // The pieces below bypass pending and go out at written, so the header has to reach the file
    // before them. EndChunk then patches the length in the file.
    Flush();
    for (uint64_t at = 0; at < in.Size() && !failed;) {
        size_t got = 0;
        const char* view = in.View(at, MAP_WINDOW, got);
        if (!view) {
            Fail();
            break;
        }
        // Pieces end on the file's block boundaries: it is then cached in large pages, filled whole.
        for (size_t done = 0, piece = 0; done < got && !failed; done += piece) {
            // With written at 300 KiB the first piece is 256 - 44 = 212 KiB and ends at 512 KiB;
            // the end of the view can cut a piece shorter.
            piece = std::min(got - done, static_cast<size_t>(COPY_BLOCK - written % COPY_BLOCK));
            if (seen) seen(view + done, piece);
            if (!out.WriteAt(view + done, piece, written)) Fail();
            written += piece;
        }
        at += got;
    }
    EndChunk();
}

bool ChunkFileWriter::Close() {
    if (!open) return false;
    while (!failed && !chunks.empty()) EndInnermost();
    Flush();
    // Closing can itself report a failure, so it comes before failed is read and the rename
    // decided.
    if (!out.Close()) Fail();
    open = false;
    pending.clear();
    pending.shrink_to_fit();
    chunks.clear();
    bool ok = !failed;
    // The old file goes only in the same step that puts the new one in its place.
    if (ok) ok = static_cast<bool>(RenameReplacing(tempPath.Str(), targetPath.Str()));
    if (!ok) std::remove(tempPath.CStr());
    return ok;
}
