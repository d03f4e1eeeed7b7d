// libsodium's start and the hex text helper.
#include "crypto/Sodium.h"

bool SodiumReady() {
    // sodium_init guards itself; it answers 1 when already started.
    return sodium_init() >= 0;
}

std::string HexText(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 15];
    }
    return text;
}
