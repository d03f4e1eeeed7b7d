// PackageFollower: the chunk walk over arriving bytes and the payload's writer thread.
#include "installer/PackageFollower.h"

#include "chunkfile/ChunkFileReader.h"
#include "chunkfile/TagId.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Picks the payload out of a package while its bytes still arrive, so that it is on disk and
// summed once the transfer ends. Bytes steps through headers and chunk bodies according to phase,
// and Copy fills a ring of blocks that WriterLoop empties on its own thread. queueMutex guards the
// ring's counts, stateMutex the outcome flags another thread may ask for. End must follow the last
// Bytes: it joins the writer first, and only then can the checksum and writeFailed be read without
// queueMutex.
PackageFollower::PackageFollower(std::string partialPath) : partialPath(std::move(partialPath)) {}

// Without an End the bytes never all came: nothing written is kept.
PackageFollower::~PackageFollower() {
    // The writer still uses blocks and file, and destroying a std::thread that was not joined ends
    // the program.
    StopWriter();
    file.Close();
    std::lock_guard<std::mutex> hold(stateMutex);
    RemoveLocked();
}

void PackageFollower::Bytes(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0 && phase != DONE && phase != STOPPED) {
        if (phase == HEADER) {
            // A header may be split between calls: with 3 bytes kept from the last one, 5 more are
            // taken here before Header runs.
            size_t take = std::min(size, sizeof header - headerBytes);
            std::memcpy(header + headerBytes, p, take);
            headerBytes += take;
            position += take;
            p += take;
            size -= take;
            if (headerBytes == sizeof header) Header();
            continue;
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(size, left));
        if (phase == PAYLOAD && !Copy(p, take)) return;
        position += take;
        left -= take;
        p += take;
        size -= take;
        if (left == 0) {
            if (phase == PAYLOAD) {
                // Copy hands over a full block only when another byte follows, so the last one
                // goes out here, full or not: 2.5 MiB leave as two full blocks and this half.
                Hand(filling);
                phase = DONE;
            } else {
                phase = HEADER;
            }
        }
    }
}

// Reads the walk's next header; the chunks the package opening descends into are entered,
// every other one is skipped, as the reader does.
void PackageFollower::Header() {
    headerBytes = 0;
    const uint32_t tagWord = ChunkWord(header);
    const uint32_t length = ChunkWord(header + 4);
    const int32_t tag = static_cast<int32_t>(tagWord & TAG_ID_MASK);
    const uint64_t end = position + length;
    // Past its parent's end the reader refuses the header; a container that has ended ends
    // the walk too: the opening reads no chunk after it.
    if ((depth > 0 && (position - 8 >= ends[depth - 1] || end > ends[depth - 1])) ||
        (depth == 0 && tag != UPDATEFILE)) {
        phase = STOPPED;
        return;
    }
    if ((depth == 0 && tag == UPDATEFILE) || (depth == 1 && tag == UPDATEDATA)) {
        // depth never goes down, so a header that starts where UPDATEDATA ends fails the check
        // above and stops the walk.
        ends[depth++] = end;
        phase = HEADER;
        return;
    }
    left = length;
    if (depth == 2 && tag == UPDATE_FILE) {
        payloadOffset = position;
        payloadLength = length;
        if (!file.Create(partialPath)) {
            phase = STOPPED;
            return;
        }
        {
            // Set before the writer starts, so that a failed start still leaves the file marked
            // for removal at End.
            std::lock_guard<std::mutex> hold(stateMutex);
            fileThere = true;
        }
        try {
            blocks.reset(new char[kBlock * kBlocks]);
            writer = std::thread([this] { WriterLoop(); });
        } catch (...) {
            // No memory or no thread to be had: the package is opened the usual way.
            blocks.reset();
            file.Close();
            phase = STOPPED;
            return;
        }
        phase = PAYLOAD;
        // An empty payload brings no bytes to finish it in Bytes, and End accepts only DONE.
        if (length == 0) phase = DONE;
        return;
    }
    phase = length == 0 ? HEADER : SKIP;
}

bool PackageFollower::Copy(const char* data, size_t size) {
    while (size > 0) {
        if (filling == kBlock) {
            Hand(filling);
            continue;
        }
        if (filling == 0) {
            // The block the writer took last is not ours until it is done with it.
            std::unique_lock<std::mutex> hold(queueMutex);
            // After a failed write the writer has ended and frees no more blocks; waiting on the
            // count alone could last forever.
            queueChanged.wait(hold, [this] { return queued < kBlocks || writeFailed; });
            if (writeFailed) {
                phase = STOPPED;
                return false;
            }
        }
        char* block = blocks.get() + static_cast<size_t>(tail) * kBlock;
        size_t take = std::min(size, kBlock - filling);
        std::memcpy(block + filling, data, take);
        filling += take;
        data += take;
        size -= take;
    }
    return true;
}

void PackageFollower::Hand(size_t filled) {
    if (filled == 0) return;
    {
        std::lock_guard<std::mutex> hold(queueMutex);
        sizes[tail] = filled;
        ++queued;
    }
    // Only the feeding thread uses tail, so it moves outside the lock; after block 3 comes block
    // 0.
    tail = (tail + 1) % kBlocks;
    filling = 0;
    queueChanged.notify_all();
}

void PackageFollower::WriterLoop() {
    for (;;) {
        size_t size = 0;
        const char* block = nullptr;
        {
            std::unique_lock<std::mutex> hold(queueMutex);
            queueChanged.wait(hold, [this] { return queued > 0 || closing; });
            // closing alone does not end the loop: blocks still queued are written first.
            if (queued == 0) return;
            block = blocks.get() + static_cast<size_t>(head) * kBlock;
            size = sizes[head];
        }
        // Written without the lock, so Copy can fill other blocks meanwhile; this one stays
        // counted in queued and is not refilled until the write is over.
        bool ok = file.Write(block, size);
        if (ok) crc.Feed(block, size);
        {
            std::lock_guard<std::mutex> hold(queueMutex);
            head = (head + 1) % kBlocks;
            --queued;
            if (!ok) {
                writeFailed = true;
                queued = 0;
            }
        }
        queueChanged.notify_all();
        if (!ok) return;
    }
}

void PackageFollower::StopWriter() {
    if (!writer.joinable()) return;
    {
        // Without the lock, closing could change between the writer's test and its sleep, and join
        // would wait forever.
        std::lock_guard<std::mutex> hold(queueMutex);
        closing = true;
    }
    queueChanged.notify_all();
    writer.join();
}

void PackageFollower::End(bool transferred) {
    StopWriter();
    bool closed = file.Close();
    std::lock_guard<std::mutex> hold(stateMutex);
    ended = true;
    whole = transferred && closed && phase == DONE && !writeFailed && crc.Count() == payloadLength;
    if (!whole || discarded) RemoveLocked();
}

bool PackageFollower::Payload(StreamedPayload& payload) const {
    std::lock_guard<std::mutex> hold(stateMutex);
    // A Discard after End may have removed even a whole payload.
    if (!ended || !whole || !fileThere) return false;
    payload.path = partialPath;
    payload.offset = payloadOffset;
    payload.length = payloadLength;
    payload.crc = crc.Value();
    payload.taken = false;
    return true;
}

void PackageFollower::Release() {
    std::lock_guard<std::mutex> hold(stateMutex);
    released = true;
}

void PackageFollower::Discard() {
    std::lock_guard<std::mutex> hold(stateMutex);
    discarded = true;
    // Before End the writer may still be using the file, so the flag is left for End to act on.
    if (ended) RemoveLocked();
}

void PackageFollower::RemoveLocked() {
    if (!fileThere || released) return;
    RemoveFile(partialPath);
    // Keeps a later call, such as the destructor's, from deleting the path a second time.
    fileThere = false;
}
