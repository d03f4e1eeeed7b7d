// SHA-256 over the system's library (platform/Digest.h), with the count and the hex form.
#include "crypto/Sha256.h"

#include "crypto/Sodium.h"

#include <cctype>
#include <fstream>
#include <vector>

void Sha256::Update(const void* data, size_t size) {
    hash.Add(data, size);
    count += size;
}

std::string Sha256::FinalHex() {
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
