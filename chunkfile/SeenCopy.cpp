// SeenCopy: a file range copied through a few small buffers, a reader thread feeding the writer.
#include "chunkfile/SeenCopy.h"

#include "chunkfile/BlockBuffer.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Small enough that a block read, handed over and written stays in the processor's caches.
// Every write but the first starts on a multiple of it in the target, whatever the source's
// offset: the system then gives the target's cache big pages and fills each one whole.
const size_t BLOCK = 256u << 10;
const size_t BLOCKS = 8;

// The length of the block that starts at targetAt, with left bytes still to come.
size_t BlockLength(uint64_t targetAt, uint64_t left) {
    return static_cast<size_t>(std::min<uint64_t>(left, BLOCK - targetAt % BLOCK));
}

// The reader fills the ring; the seer hands each block to seen and the writer writes it, both
// in order and each at its own pace; a block is free again once both are done with it. A side
// that finds nothing to do spins a little before it sleeps: a block takes tens of
// microseconds, and a sleeper woken by another thread tends to be moved onto that thread's
// processor, where the two would then take turns instead of working at once.
class BlockRing {
public:
    explicit BlockRing(size_t blocks) : buffer(BLOCK * blocks), counts(blocks, 0) {}
    char* Data(uint64_t serial) { return buffer.Data() + (serial % counts.size()) * BLOCK; }
    size_t& Count(uint64_t serial) { return counts[serial % counts.size()]; }

    // The reader: waits for a free buffer; false once the writer has given up.
    bool WaitForRoom(uint64_t serial) {
        Await([&] { return stopped.load() || serial < std::min(seenUpTo.load(), written.load()) + counts.size(); });
        return !stopped.load();
    }
    void Filled(uint64_t serial) { Tell(filled, serial + 1); }
    void ReaderDone() { Tell(readerDone, true); }
    // The seer and the writer: wait for the block; false when the reader ended before it.
    bool WaitForBlock(uint64_t serial) {
        Await([&] { return serial < filled.load() || readerDone.load(); });
        return serial < filled.load();
    }
    void Seen(uint64_t serial) { Tell(seenUpTo, serial + 1); }
    void Written(uint64_t serial) { Tell(written, serial + 1); }
    void Stop() { Tell(stopped, true); }

private:
    template <class Ready>
    void Await(const Ready& ready) {
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (!ready()) {
            if (std::chrono::steady_clock::now() < spinUntil) {
                std::this_thread::yield();
                continue;
            }
            std::unique_lock<std::mutex> hold(lock);
            ++sleepers;   // seen by Tell before its wake-up, or its change is seen here
            changed.wait(hold, ready);
            --sleepers;
            return;
        }
    }
    template <class Value>
    void Tell(std::atomic<Value>& field, Value value) {
        field.store(value);
        if (sleepers.load() > 0) {
            std::lock_guard<std::mutex> hold(lock);
            changed.notify_all();
        }
    }

    BlockBuffer buffer;
    std::vector<size_t> counts;   // the bytes each block holds
    std::atomic<uint64_t> filled{0}, seenUpTo{0}, written{0};
    std::atomic<bool> readerDone{false}, stopped{false};
    std::atomic<int> sleepers{0};
    std::mutex lock;
    std::condition_variable changed;
};

}  // namespace

int64_t CopySeen(const std::string& from, uint64_t offset, uint64_t count, const std::string& to, bool append,
                 bool writeBack, const BytesSeen& seen, bool& seenAll) {
    seenAll = false;
    if (!seen) return CopyFileRange(from, offset, count, to, append, writeBack);
    // Opened to install, the target is flushed soon after: it goes to the disk as it is made.
    BlockFile in;
    AppendingFile out(writeBack);
    if (!in.OpenToRead(from) || !out.Open(to, append)) return -1;
    const uint64_t base = out.Size();

    uint64_t seenBytes = 0;
    // Reads the next block into data; false when it was the last one (the range is done, the
    // source ended or a read failed).
    uint64_t readAt = 0;
    auto readNext = [&](char* data, size_t& n) {
        n = 0;
        if (readAt >= count) return false;
        const size_t length = BlockLength(base + readAt, count - readAt);
        int64_t got = in.ReadAt(data, length, offset + readAt);
        n = got > 0 ? static_cast<size_t>(got) : 0;
        readAt += n;
        return n == length && readAt < count;   // a short read: the source ended
    };
    auto see = [&](const char* data, size_t n) {
        seen(data, n);
        seenBytes += n;
    };

    BlockRing ring(BLOCKS);
    std::thread reader, seer;
    try {
        seer = std::thread([&] {
            for (uint64_t serial = 0; ring.WaitForBlock(serial); ++serial) {
                see(ring.Data(serial), ring.Count(serial));
                ring.Seen(serial);
            }
        });
    } catch (...) {
        // No thread to be had: the reader sees each block itself.
    }
    const bool readerSees = !seer.joinable();
    try {
        reader = std::thread([&] {
            for (uint64_t serial = 0;; ++serial) {
                if (!ring.WaitForRoom(serial)) break;
                size_t n = 0;
                bool more = readNext(ring.Data(serial), n);
                ring.Count(serial) = n;
                if (n > 0 && readerSees) {
                    see(ring.Data(serial), n);
                    ring.Seen(serial);
                }
                if (n > 0) ring.Filled(serial);
                if (!more) break;
            }
            ring.ReaderDone();
        });
    } catch (...) {
        // No reader thread: the seer goes, and each block is read, seen and written in turn.
        ring.ReaderDone();
        if (seer.joinable()) seer.join();
        size_t n = 0;
        bool more = true;
        while (more) {
            more = readNext(ring.Data(0), n);
            if (n == 0) break;
            see(ring.Data(0), n);
            if (!out.Write(ring.Data(0), n)) break;
        }
    }
    if (reader.joinable()) {
        for (uint64_t serial = 0; ring.WaitForBlock(serial); ++serial) {
            if (!out.Write(ring.Data(serial), ring.Count(serial))) {
                ring.Stop();
                break;
            }
            ring.Written(serial);
        }
        reader.join();
    }
    if (seer.joinable()) seer.join();
    const uint64_t copied = out.Size() - base;
    in.Close();
    if (!out.Close()) return -1;   // the last bytes may not have reached the file
    seenAll = seenBytes == count;
    return static_cast<int64_t>(copied);
}
