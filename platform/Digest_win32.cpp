// SHA-256 over CNG (bcrypt), Windows' own, which uses the processor's SHA instructions where it has them.
#include "platform/Digest.h"

#include "platform/EventLog.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct CngHash {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;   // the hash's memory, ours to give: Windows 7 allocates none itself
};

CngHash* Cng(void* state) { return static_cast<CngHash*>(state); }

bool Succeeded(NTSTATUS status, const char* call) {
    if (status >= 0) return true;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
    LogEvent(std::string("SHA-256: ") + call + " failed: NTSTATUS " + code);
    return false;
}

// A hash object is good for one digest (reusable ones need Windows 8): each digest makes its own.
bool NewHash(CngHash& cng) {
    const ULONG objectLength = static_cast<ULONG>(cng.object.size());
    return Succeeded(BCryptCreateHash(cng.algorithm, &cng.hash, cng.object.data(), objectLength, nullptr, 0, 0),
                     "BCryptCreateHash");
}

void CloseHash(CngHash& cng) {
    if (cng.hash) BCryptDestroyHash(cng.hash);
    cng.hash = nullptr;
}

}   // namespace

SystemSha256::SystemSha256() {
    auto* cng = new CngHash;
    DWORD objectLength = 0;
    ULONG got = 0;
    bool ok = Succeeded(BCryptOpenAlgorithmProvider(&cng->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
                        "BCryptOpenAlgorithmProvider");
    auto* length = reinterpret_cast<PUCHAR>(&objectLength);
    ok = ok && Succeeded(BCryptGetProperty(cng->algorithm, BCRYPT_OBJECT_LENGTH, length, sizeof objectLength, &got, 0),
                         "BCryptGetProperty");
    if (ok) cng->object.resize(objectLength);
    if (!ok || !NewHash(*cng)) {
        if (cng->algorithm) BCryptCloseAlgorithmProvider(cng->algorithm, 0);
        delete cng;
        return;
    }
    state = cng;
}

SystemSha256::~SystemSha256() {
    CngHash* cng = Cng(state);
    if (!cng) return;
    CloseHash(*cng);
    BCryptCloseAlgorithmProvider(cng->algorithm, 0);
    delete cng;
}

void SystemSha256::Add(const void* data, size_t size) {
    CngHash* cng = Cng(state);
    if (!cng || !cng->hash || failed) return;
    auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
    // BCryptHashData takes a ULONG count: a larger block goes in parts.
    while (size > 0) {
        ULONG part = size > (1ul << 30) ? (1ul << 30) : static_cast<ULONG>(size);
        if (!Succeeded(BCryptHashData(cng->hash, bytes, part, 0), "BCryptHashData")) {
            failed = true;
            return;
        }
        bytes += part;
        size -= part;
    }
}

bool SystemSha256::Finish(unsigned char (&digest)[kDigestBytes]) {
    CngHash* cng = Cng(state);
    if (!cng) return false;
    bool good =
            cng->hash && !failed && Succeeded(BCryptFinishHash(cng->hash, digest, kDigestBytes, 0), "BCryptFinishHash");
    failed = false;
    CloseHash(*cng);
    NewHash(*cng);   // when it fails, Add and Finish fail until the next Finish tries again
    return good;
}
