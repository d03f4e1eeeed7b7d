// SHA-256 of bytes fed in pieces, of whole files, and the digest's catalog form (64 hex digits).
#pragma once

#include "platform/Digest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Past its first MiB a hash is summed by a thread of its own: the feeder (a transfer's write
// callback) pays for a copy of its bytes, not for the hash, and waits only when the hash falls
// behind. One thread feeds it at a time, as any object.
class Sha256 {
public:
    Sha256();
    ~Sha256();   // a hash dropped half-fed stops its thread
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits, or an empty text when the system's library failed
    // (no digest matches it); the hash starts over afterwards.
    std::string FinalHex();
    uint64_t Count() const { return count; }

private:
    class Behind;
    static const uint64_t kInline = 1u << 20;   // summed on the feeder's thread up to here

    SystemSha256 hash;
    std::unique_ptr<Behind> behind;   // the hashing thread, once the bytes pass kInline
    bool noThread = false;   // it could not start: everything is summed inline
    uint64_t count = 0;
};

// The digest and length of a whole file; false when it cannot be opened or read, or hashed.
bool Sha256File(const std::string& path, std::string& hex, uint64_t& bytes);

// Exactly 64 hex digits, either case.
bool IsSha256Text(const std::string& text);
// Compares two digest texts without regard to case.
bool SameSha256(const std::string& a, const std::string& b);
