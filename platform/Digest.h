// SHA-256 by the system's own library, which uses the processor's SHA instructions where it has
// them: OpenSSL's libcrypto on POSIX, CNG (bcrypt) on Windows.
#pragma once

#include <cstddef>

class SystemSha256 {
public:
    static constexpr size_t kDigestBytes = 32;

    SystemSha256();
    ~SystemSha256();
    SystemSha256(const SystemSha256&) = delete;
    SystemSha256& operator=(const SystemSha256&) = delete;

    void Add(const void* data, size_t size);
    // The digest of what was added since the start or the last Finish; the hash starts over.
    // False when the system's library failed (the event log has why): the digest is then no
    // digest, and a package checked with it must not pass.
    bool Finish(unsigned char (&digest)[kDigestBytes]);

private:
    void* state = nullptr;   // the library's own hash object; null when it could not be made
    bool failed = false;   // an Add failed since the last Finish
};
