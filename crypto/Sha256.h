// SHA-256 of bytes fed in pieces, of whole files, and the digest's catalog form (64 hex digits).
#pragma once

#include "platform/Digest.h"

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    void Update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits, or an empty text when the system's library failed
    // (no digest matches it); the hash starts over afterwards.
    std::string FinalHex();
    uint64_t Count() const { return count; }

private:
    SystemSha256 hash;
    uint64_t count = 0;
};

// The digest and length of a whole file; false when it cannot be opened or read, or hashed.
bool Sha256File(const std::string& path, std::string& hex, uint64_t& bytes);

// Exactly 64 hex digits, either case.
bool IsSha256Text(const std::string& text);
// Compares two digest texts without regard to case.
bool SameSha256(const std::string& a, const std::string& b);
