// What the crypto files share: libsodium's header, its one-time start, and hex text.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>

// Starts libsodium once (it may be called from any thread); false when it cannot start.
bool SodiumReady();

std::string HexText(const unsigned char* data, size_t size);
