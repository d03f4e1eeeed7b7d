// PackageFollower: writes a package's payload to a file of its own while the package arrives.
#pragma once

#include "installer/Package.h"
#include "platform/FileSystem.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Walks the chunk headers of the bytes it is fed, in any block sizes, with a fixed amount of
// memory, and copies the payload of the first UPDATE_FILE inside the first UPDATEDATA to
// partialPath, summing its sampled checksum on the way. The file is written by a helper thread
// from a few blocks, so the transfer that feeds the bytes waits only when the disk falls behind.
// A header it cannot follow ends the following: the package is then opened as any other.
// Bytes and End come from one thread; Payload, Release and Discard may come from another.
class PackageFollower {
public:
    explicit PackageFollower(std::string partialPath);
    ~PackageFollower();   // deletes the file unless it was released
    PackageFollower(const PackageFollower&) = delete;
    PackageFollower& operator=(const PackageFollower&) = delete;

    void Bytes(const void* data, size_t size);
    // The bytes have all come (transferred) or not; a payload not written whole is deleted.
    void End(bool transferred);

    // After End: whether the payload was written whole, and where; the file stays the
    // follower's until Release.
    bool Payload(StreamedPayload& payload) const;
    // The file has become someone else's: it is never deleted here.
    void Release();
    // Deletes the file unless it was released, now or, while bytes still come, at End.
    void Discard();

    static const size_t kBlock = 1u << 20;
    static const int kBlocks = 4;   // at most this much of the payload is held in memory

private:
    enum Phase { HEADER, SKIP, PAYLOAD, DONE, STOPPED };

    void Header();
    bool Copy(const char* data, size_t size);   // false when the writer failed
    void Hand(size_t filled);   // the filling block goes to the writer
    void WriterLoop();
    void StopWriter();
    void RemoveLocked();

    const std::string partialPath;

    // The walk, on the feeding thread.
    Phase phase = HEADER;
    uint64_t position = 0;     // bytes fed so far
    uint64_t left = 0;         // of the chunk being skipped or copied
    unsigned char header[8] = {};
    size_t headerBytes = 0;
    int depth = 0;             // 0 before UPDATEFILE, 1 inside it, 2 inside UPDATEDATA
    uint64_t ends[3] = {};     // where the open chunks end
    uint64_t payloadOffset = 0;
    uint64_t payloadLength = 0;
    size_t filling = 0;        // bytes in the block being filled
    int tail = 0;              // the block being filled

    // The blocks between the feeding thread and the writer.
    std::unique_ptr<char[]> blocks;
    size_t sizes[kBlocks] = {};
    int head = 0;              // the next block the writer takes
    int queued = 0;
    bool closing = false;
    bool writeFailed = false;
    AppendingFile file;        // the writer's once it runs
    SampledCrc crc;            // the writer's, read after it has ended
    std::thread writer;
    mutable std::mutex queueMutex;
    std::condition_variable queueChanged;

    // The outcome, shared with whoever opens the package.
    mutable std::mutex stateMutex;
    bool ended = false;
    bool whole = false;
    bool released = false;
    bool discarded = false;
    bool fileThere = false;
};
