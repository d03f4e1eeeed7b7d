// SHA-256 over the system's library (platform/Digest.h), long inputs on a thread of their own.
#include "crypto/Sha256.h"

#include "crypto/Sodium.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <vector>

// The thread pays where a transfer feeds the hash: summed in its write callback, a 256 MiB
// install whose entry has sha256: took 1.56 x the same install without (bench/install-digest.sh,
// 0.18 s of hashing on a thread that is busy already); summed here, 1.03 to 1.18 x.
// The blocks between the feeder and the hashing thread: a few, so that either side may run
// ahead by a block or two; what they hold is all the memory a long hash takes.
class Sha256::Behind {
public:
    static const size_t kBlock = 256u << 10;
    static const int kBlocks = 4;

    explicit Behind(SystemSha256& hash) : hash(hash), blocks(new char[kBlock * kBlocks]) {}
    ~Behind() { Stop(true); }

    // False when no thread could be had: then nothing may be added.
    bool Start() {
        return worker.Start([this] { HashLoop(); });
    }

    void Add(const void* data, size_t size) {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            size_t part = std::min(size, kBlock - filled);
            std::memcpy(Block(tail) + filled, bytes, part);
            filled += part;
            bytes += part;
            size -= part;
            if (filled == kBlock) Hand();
        }
    }

    // Everything added is hashed when this returns; the thread has ended.
    void Drain() {
        if (filled > 0) Hand();
        Stop(false);
    }

private:
    char* Block(int index) { return blocks.get() + kBlock * static_cast<size_t>(index); }

    // The filled block goes to the hashing thread; waits until the next one is free.
    void Hand() {
        std::unique_lock<std::mutex> lock(mutex);
        sizes[tail] = filled;
        ++queued;
        changed.notify_all();
        tail = (tail + 1) % kBlocks;
        filled = 0;
        changed.wait(lock, [this] { return queued < kBlocks; });
    }

    void Stop(bool drop) {
        if (!worker.Held()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            dropping = drop;
        }
        changed.notify_all();
        worker.Join();
    }

    void HashLoop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return queued > 0 || closing; });
            if (dropping || (queued == 0 && closing)) return;
            const int index = head;
            lock.unlock();
            hash.Add(Block(index), sizes[index]);
            lock.lock();
            head = (head + 1) % kBlocks;
            --queued;
            changed.notify_all();
        }
    }

    SystemSha256& hash;   // the thread's while it runs
    std::unique_ptr<char[]> blocks;
    size_t filled = 0;   // the feeder's: bytes in the block being filled
    int tail = 0;   // the feeder's: the block being filled
    std::mutex mutex;
    std::condition_variable changed;
    size_t sizes[kBlocks] = {};   // under mutex, with head, queued, closing and dropping
    int head = 0;   // the next block to hash
    int queued = 0;
    bool closing = false;
    bool dropping = false;
    WorkerThread worker;
};

Sha256::Sha256() = default;
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
    count += size;
    if (!behind && !noThread && count > kInline) {
        try {
            behind.reset(new Behind(hash));
            if (!behind->Start()) behind.reset();
        } catch (const std::bad_alloc&) {
            behind.reset();
        }
        noThread = !behind;
    }
    if (behind) {
        behind->Add(data, size);
    } else {
        hash.Add(data, size);
    }
}

std::string Sha256::FinalHex() {
    if (behind) {
        behind->Drain();
        behind.reset();
    }
    unsigned char digest[SystemSha256::kDigestBytes];
    bool good = hash.Finish(digest);
    count = 0;
    return good ? HexText(digest, sizeof digest) : std::string();
}

bool Sha256File(const std::string& path, std::string& hex, uint64_t& bytes) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    Sha256 sum;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) sum.Update(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return false;
    bytes = sum.Count();
    hex = sum.FinalHex();
    return !hex.empty();
}

bool IsSha256Text(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool SameSha256(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
