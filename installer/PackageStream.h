// PackageStream: an update package parsed as its bytes come, the payload written once and summed on the way.
#pragma once

#include "platform/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Sha256;

// CRC-32 (0xEDB88320, preset ~0, result complemented) of a sample of a byte run: the bytes at
// offsets 0, 4, 8, ... and, when the run's length is a positive multiple of 4, the byte at
// length - 4 once more. A run of no bytes feeds nothing, so its checksum is 0.
class SampledCrc {
public:
    void Feed(const void* data, size_t count);   // the next bytes of the run, in any block sizes
    uint32_t Value() const;
    uint64_t Count() const { return total; }

private:
    uint32_t value = 0;   // the checksum of what was fed so far
    uint64_t total = 0;   // bytes of the run
    unsigned char lastFed = 0;
};

// The fields of a package's UPDATEDATA, as far as the stream has read them. Texts are empty
// where the package holds no such chunk; the others are unset.
struct PackageFields {
    std::string name, description, destination, sizeText;
    std::optional<std::string> storedFileName;   // UPDATE_FILENAME as stored (path and all)
    std::optional<int32_t> id, installType;
    std::optional<uint32_t> crc;
    std::vector<int32_t> requires;
};

enum PackageVerdict {
    PACKAGE_OK,
    PACKAGE_NOT_PACKAGE,   // no UPDATEFILE chunk first, or its first VERSION is not a 4-byte 1
    PACKAGE_NO_DATA,   // no UPDATEDATA among the file-type chunk's children
    PACKAGE_DAMAGED,   // a header past its container's end, a field out of bounds
    PACKAGE_CUT   // the bytes ended inside UPDATEDATA
};

// What the stream found once fed; payloadPath is the caller's file from then on.
struct PackageRead {
    PackageVerdict verdict = PACKAGE_NOT_PACKAGE;
    PackageFields fields;
    bool payloadMet = false;   // an UPDATE_FILE inside UPDATEDATA (the last one counts)
    uint64_t payloadOffset = 0;   // where its bytes stand in the package
    uint32_t payloadLength = 0;
    uint64_t payloadBytes = 0;   // of them, how many came
    uint32_t payloadCrc = 0;   // the sampled checksum of those bytes, when summed
    std::string payloadPath;   // the file made for them; empty: none (not asked, or not made)
    bool payloadWritten = false;   // every one of its bytes reached payloadPath
    uint64_t bytes = 0;   // fed in all
};

// What to do with the payload of the UPDATE_FILE chunk just met: pass it by, sum it, or sum it
// and write it to writeTo, a file the stream creates (nothing may be there yet).
struct PayloadWanted {
    bool sum = false;
    std::string writeTo;
};
// Asked at every UPDATE_FILE, with the fields read before it.
using PayloadTarget = std::function<PayloadWanted(const PackageFields& soFar, uint64_t offset, uint32_t length)>;

// Walks a package's chunk headers by the chunk format's rule (a chunk running past its container
// is refused; only the file-type chunk and the first UPDATEDATA are entered, every other chunk
// is passed whole, so nesting never goes deeper than that), in any block sizes and with fixed
// memory but for the texts, which are kept whole however long their chunk is (a chunk cannot
// run past the package). Int fields must be 4 bytes long and required ids at most
// MAX_REQUIRES: anything else is a damaged package, never cut. A later UPDATE_FILE
// replaces an earlier one, whose file is removed. Everything happens inside Feed, on the
// caller's thread.
class PackageStream {
public:
    static const size_t MAX_REQUIRES = 65536;
    static const size_t WRITE_BLOCK = 256u << 10;   // the payload is written in aligned blocks

    // hash, when given, sees every byte fed. With writeBack the payload starts going to the
    // disk every 32 MiB as it is written, for a flush soon after that then waits for little.
    explicit PackageStream(PayloadTarget target, Sha256* hash = nullptr, bool writeBack = false);
    ~PackageStream();   // closes a payload still open; its file stays
    PackageStream(const PackageStream&) = delete;
    PackageStream& operator=(const PackageStream&) = delete;

    void Feed(const void* data, size_t size);
    // Bytes from here on that the stream need not see (a chunk it passes, the tail after the
    // package): a reader of a file may seek past them with Skip. 0 while hashing.
    uint64_t Skippable() const;
    void Skip(uint64_t count);
    // The bytes fed so far, judged; the payload file is closed and stays.
    const PackageRead& End();

private:
    enum Step { HEADER, PASS, INT, TEXT, PAYLOAD, TRAILER };

    void Header();
    void Consume(const unsigned char* data, size_t count);
    void ChunkDone();
    void BeginPayload(uint32_t length);
    void WritePayload(const unsigned char* data, size_t count);
    bool FlushPending();
    void Damage();

    PayloadTarget target;
    Sha256* hash;
    const bool writeBack;
    PackageRead read;

    Step step = HEADER;
    int depth = 0;   // 0 before the file-type chunk, 1 inside it, 2 inside UPDATEDATA
    uint64_t ends[2] = {0, 0};   // where the file-type chunk and UPDATEDATA end
    uint64_t left = 0;   // bytes of the current chunk still to come
    int32_t tag = -1;   // the current chunk's tag id
    unsigned char word[8] = {};   // a header or an int as it comes
    size_t wordBytes = 0;
    std::string* text = nullptr;   // the text being read
    bool typeSeen = false, versionSeen = false, versionOk = false, dataSeen = false, dataDone = false;
    bool damaged = false;

    bool payloadSummed = false;
    bool payloadOpen = false;   // payloadFile is being written
    BlockFile payloadFile;
    SampledCrc payloadSum;
    uint64_t sentToDisk = 0;
    std::vector<char> pending;   // the payload since its last block boundary, not yet written
    size_t pendingBytes = 0;
};

// Removes a payload file and, when it lies in a folder made for it alone, that folder.
void RemovePayload(const std::string& path);
// Whether a payload was written for one install alone: under a temporary name, or in a folder
// made for it. Nothing else has a use for it once that install is over.
bool IsInstallsOwnPayload(const std::string& path);

// Feeds the file at path through stream from views of the system's cache, passing what it may
// skip; false when the file cannot be opened or mapped (what was fed stays fed).
bool FeedFile(PackageStream& stream, const std::string& path);
