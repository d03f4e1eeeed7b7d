// libsodium's start and the hex text helper.
#include "crypto/Sodium.h"

// Makes and checks keyed codes as hex text. Checking recomputes the code through AuthCodeHex,
// which starts libsodium itself, so neither path needs an earlier set-up call.
bool SodiumReady() {
    // sodium_init guards itself; it answers 1 when already started.
    return sodium_init() >= 0;
}

std::string AuthCodeHex(const std::string& key, const std::string& message) {
    // The library call takes no key length and reads a fixed count of bytes, so a shorter key
    // would be read past its end.
    if (key.size() != crypto_auth_hmacsha512256_KEYBYTES || !SodiumReady()) return std::string();
    unsigned char code[crypto_auth_hmacsha512256_BYTES];
    crypto_auth_hmacsha512256(code, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                              reinterpret_cast<const unsigned char*>(key.data()));
    return HexText(code, sizeof code);
}

bool AuthCodeMatches(const std::string& key, const std::string& message, const std::string& code) {
    const std::string expected = AuthCodeHex(key, message);
    // An empty expected text means no code could be made, so an empty code must not match it.
    // Equal sizes keep the comparison inside both strings; uppercase hex does not match.
    return !expected.empty() && code.size() == expected.size() &&
           sodium_memcmp(code.data(), expected.data(), expected.size()) == 0;
}

std::string HexText(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        // High four bits first: byte 0x3a gives digits[3] and digits[10], "3a".
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 15];
    }
    return text;
}
