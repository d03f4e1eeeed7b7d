// What the crypto files share: libsodium's header, its one-time start, and hex text.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>

// Starts libsodium once (it may be called from any thread); false when it cannot start.
bool SodiumReady();

std::string HexText(const unsigned char* data, size_t size);

// HMAC-SHA-512-256 (crypto_auth_hmacsha512256) of message under key, in hex; empty when the key
// is not of that function's length or libsodium cannot start.
std::string AuthCodeHex(const std::string& key, const std::string& message);
// Whether code is that of message under key, compared in constant time; false without a key.
bool AuthCodeMatches(const std::string& key, const std::string& message, const std::string& code);
