// Key and signature files in minisign's text format; Ed25519 key pairs, signing and verifying.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using KeyId = std::array<uint8_t, 8>;
using Blake2bDigest = std::array<uint8_t, 64>;   // BLAKE2b-512, what a prehashed signature signs

struct PublicKey {
    KeyId keyId{};
    std::array<uint8_t, 32> key{};
};

struct SecretKey {
    KeyId keyId{};
    std::array<uint8_t, 64> key{};   // the seed and then the public key, as libsodium keeps them
    ~SecretKey();
};

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string KeyIdText(const KeyId& id);

// A public key file (an untrusted comment line and the key), or the key's line alone.
bool ParsePublicKey(const std::string& text, PublicKey& key, std::string& error);
std::string PublicKeyFileText(const PublicKey& key);

// Whether a secret key file holds its key encrypted with a password (false when unreadable).
bool SecretKeyNeedsPassword(const std::string& text);
// Reads a secret key file; the password is used only when the key is encrypted.
bool ParseSecretKey(const std::string& text, const std::string& password, SecretKey& key, std::string& error);
// The file text of a secret key: scrypt-encrypted with the password, or plain when it is empty.
bool SecretKeyFileText(const SecretKey& key, const std::string& password, std::string& text, std::string& error);

// A new key pair with a random key id.
bool GenerateKeyPair(SecretKey& secretKey, PublicKey& publicKey);
PublicKey PublicKeyOf(const SecretKey& key);

struct Signature {
    std::string untrustedComment;
    bool prehashed = true;   // signs the BLAKE2b-512 of the data ("ED"), else the data itself ("Ed")
    KeyId keyId{};
    std::array<uint8_t, 64> signature{};
    std::string trustedComment;
    std::array<uint8_t, 64> globalSignature{};   // over the signature and the trusted comment
};

bool ParseSignature(const std::string& text, Signature& signature, std::string& error);
std::string SignatureFileText(const Signature& signature);

// Signs a file in the prehashed form; the comments must be single lines.
bool SignFile(const SecretKey& key, const std::string& path, const std::string& trustedComment,
              const std::string& untrustedComment, Signature& signature, std::string& error);
// The same over data held whole.
bool SignData(const SecretKey& key, const std::string& data, const std::string& trustedComment,
              const std::string& untrustedComment, Signature& signature, std::string& error);
// True when the signature is the key's, over this file and its trusted comment.
bool VerifyFile(const PublicKey& key, const Signature& signature, const std::string& path, std::string& error);
// The same for a prehashed signature over data whose BLAKE2b-512 is digest.
bool VerifyDigest(const PublicKey& key, const Signature& signature, const Blake2bDigest& digest, std::string& error);
