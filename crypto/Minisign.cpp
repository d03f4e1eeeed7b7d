// minisign's key and signature files over libsodium's Ed25519, BLAKE2b and scrypt.
#include "crypto/Minisign.h"

#include "MoxDepot/Utilities.h"
#include "crypto/Sodium.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {

const char* const UNTRUSTED_PREFIX = "untrusted comment: ";
const char* const TRUSTED_PREFIX = "trusted comment: ";
const size_t TRUSTED_COMMENT_LIMIT = 8192;   // what minisign itself accepts

// The binary secret key: algorithms, scrypt's salt and limits, then the key part that the
// password's scrypt stream covers (key id, key, checksum).
const size_t SK_KDF = 2, SK_CHK = 4, SK_SALT = 6, SK_OPS = 38, SK_MEM = 46, SK_KEYID = 54, SK_KEY = 62, SK_SUM = 126,
             SK_BYTES = 158;
// 158 - 54 = 104 bytes: 8 of key id, 64 of key and 32 of checksum. Salt and limits lie before them
// and stay readable, since they are needed to make the stream.
const size_t SK_COVERED = SK_BYTES - SK_KEYID;

// Splits at line feeds and takes one carriage return off each line, so files with either line
// ending parse alike. Blank lines at the end are dropped but inner ones count: "a\r\n\nb\n\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Base64 of exactly size bytes, nothing before or after.
bool DecodeBase64(const std::string& text, unsigned char* out, size_t size) {
    size_t length = 0;
    const char* end = nullptr;
    // No characters are set to be ignored, so a blank inside the text ends the decoding there. The
    // end check below then refuses the rest, and the length check refuses text that decodes to
    // fewer bytes.
    if (sodium_base642bin(out, size, text.c_str(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    return length == size && end == text.c_str() + text.size();
}

std::string EncodeBase64(const unsigned char* data, size_t size) {
    // The encoded length includes the closing zero, which is what ends the string returned from
    // the buffer.
    std::vector<char> text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    return text.data();
}

// Lowest byte first whatever the processor's own order: 0x0102 is stored as 02 01 and six zeros.
// GetLe64 is the inverse.
void PutLe64(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLe64(const unsigned char* at) {
    uint64_t value = 0;
    // Starts at the highest byte, so that each shift makes room for the next lower one.
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// BLAKE2b-256 of the algorithm, key id and key: tells a wrong password from the right one.
void KeyChecksum(const unsigned char* raw, unsigned char* sum) {
    unsigned char input[2 + 8 + 64];
    std::memcpy(input, raw, 2);
    // Key id and key lie side by side in the raw form, so one copy of 72 bytes takes both. The
    // password's algorithm, the salt and the limits are not part of the sum.
    std::memcpy(input + 2, raw + SK_KEYID, 8 + 64);
    crypto_generichash(sum, 32, input, sizeof input, nullptr, 0);
    // The buffer held a copy of the secret key.
    sodium_memzero(input, sizeof input);
}

// The scrypt stream that masks the covered part of an encrypted key.
bool PasswordStream(const std::string& password, const unsigned char* salt, uint64_t ops, uint64_t mem,
                    unsigned char* stream) {
    // Fails when scrypt cannot get the memory that mem asks for; both callers then report it and
    // leave the covered part as it is.
    return crypto_pwhash_scryptsalsa208sha256(stream, SK_COVERED, password.data(), password.size(), salt,
                                              static_cast<unsigned long long>(ops), static_cast<size_t>(mem)) == 0;
}

bool SingleLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// Feeds the file through in pieces of 64 KiB, so its size does not matter for memory. An empty
// file is no error: it gives the digest of zero bytes.
bool HashFile(const std::string& path, unsigned char* digest) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and ends the loop through the stream's state, yet
        // the bytes it did get still have to be hashed.
        if (in.gcount() > 0)
            crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(in.gcount()));
    }
    // Reaching the end sets other flags than a read error does. Without this test, a file that
    // broke off halfway would yield the digest of its first part.
    if (in.bad()) return false;
    crypto_generichash_final(&state, digest, crypto_generichash_BYTES_MAX);
    return true;
}

// What the signature covers: the file's BLAKE2b-512, or the file itself in the older form.
bool SignedMessage(const std::string& path, bool prehashed, std::string& message) {
    // The older form signs the contents themselves, so the whole file has to be held in memory
    // here.
    if (!prehashed) return ReadWholeFile(path, message);
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (!HashFile(path, digest)) return false;
    message.assign(reinterpret_cast<char*>(digest), sizeof digest);
    return true;
}

// The 64 signature bytes followed by the comment's text without its prefix. Signing both together
// ties the comment to this one signature; signer and verifier must build exactly the same bytes.
std::string GlobalMessage(const Signature& signature) {
    return std::string(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size()) +
           signature.trustedComment;
}

}   // namespace

// Wipes the key through libsodium, whose clearing the compiler does not drop as a dead store,
// unlike a plain memset before the memory goes away.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

// Reads the id as a number stored lowest byte first, so the last byte is written first: the bytes
// 01 02 03 04 05 06 07 08 give "0807060504030201".
std::string KeyIdText(const KeyId& id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 7; i >= 0; --i) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 15];
    }
    return text;
}

bool ParsePublicKey(const std::string& text, PublicKey& key, std::string& error) {
    if (!SodiumReady()) {
        error = "the crypto library does not start";
        return false;
    }
    std::vector<std::string> lines = Lines(text);
    // The comment line may be missing, so the bare Base64 line of a key is accepted too. Lines
    // after the key are not looked at.
    size_t at = !lines.empty() && StartsWith(lines[0], UNTRUSTED_PREFIX) ? 1 : 0;
    unsigned char raw[2 + 8 + 32];
    if (at >= lines.size() || !DecodeBase64(lines[at], raw, sizeof raw)) {
        error = "not a minisign public key";
        return false;
    }
    // The layout is two bytes of algorithm, eight of key id and 32 of key, which is why the copies
    // below start at 2 and 10. The caller's key is untouched until this check has passed.
    if (std::memcmp(raw, "Ed", 2) != 0) {
        error = "the public key is not an Ed25519 key";
        return false;
    }
    std::memcpy(key.keyId.data(), raw + 2, 8);
    std::memcpy(key.key.data(), raw + 10, 32);
    return true;
}

std::string PublicKeyFileText(const PublicKey& key) {
    unsigned char raw[2 + 8 + 32];
    std::memcpy(raw, "Ed", 2);
    std::memcpy(raw + 2, key.keyId.data(), 8);
    std::memcpy(raw + 10, key.key.data(), 32);
    return std::string(UNTRUSTED_PREFIX) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
           EncodeBase64(raw, sizeof raw) + "\n";
}

namespace {
// The binary form of a secret key file, its algorithms checked.
bool RawSecretKey(const std::string& text, unsigned char* raw, std::string& error) {
    std::vector<std::string> lines = Lines(text);
    size_t at = !lines.empty() && StartsWith(lines[0], UNTRUSTED_PREFIX) ? 1 : 0;
    if (at >= lines.size() || !DecodeBase64(lines[at], raw, SK_BYTES)) {
        error = "not a minisign secret key";
        return false;
    }
    // Two zero bytes in place of "Sc" mark a key stored without a password.
    const bool knownKdf = std::memcmp(raw + SK_KDF, "Sc", 2) == 0 || std::memcmp(raw + SK_KDF, "\0\0", 2) == 0;
    if (std::memcmp(raw, "Ed", 2) != 0 || !knownKdf || std::memcmp(raw + SK_CHK, "B2", 2) != 0) {
        error = "the secret key uses algorithms other than Ed25519, scrypt and BLAKE2b";
        return false;
    }
    return true;
}
}   // namespace

// False also stands for text that is no secret key at all; ParseSecretKey then gives the reason.
// The raw bytes are wiped since an unencrypted file holds the key in the open.
bool SecretKeyNeedsPassword(const std::string& text) {
    unsigned char raw[SK_BYTES];
    std::string error;
    bool encrypted = SodiumReady() && RawSecretKey(text, raw, error) && std::memcmp(raw + SK_KDF, "Sc", 2) == 0;
    sodium_memzero(raw, sizeof raw);
    return encrypted;
}

// Decodes the file, takes the password's mask off if there is one, proves the result by its
// checksum and only then fills key. Failures after decoding run on to the end through ok instead
// of returning, so that raw is wiped on every one of those ways out. The password is ignored for a
// key stored without one.
bool ParseSecretKey(const std::string& text, const std::string& password, SecretKey& key, std::string& error) {
    if (!SodiumReady()) {
        error = "the crypto library does not start";
        return false;
    }
    unsigned char raw[SK_BYTES];
    unsigned char sum[32];
    bool ok = RawSecretKey(text, raw, error);
    const bool encrypted = ok && std::memcmp(raw + SK_KDF, "Sc", 2) == 0;
    if (encrypted) {
        unsigned char stream[SK_COVERED];
        // Salt and limits come from the file, not from the constants SecretKeyFileText uses, so a
        // key written with other scrypt costs opens as well.
        if (!PasswordStream(password, raw + SK_SALT, GetLe64(raw + SK_OPS), GetLe64(raw + SK_MEM), stream)) {
            error = "cannot derive the key from the password (too little memory?)";
            ok = false;
        }
        // Applying the same stream twice gives back the original bytes, so this is the very step
        // SecretKeyFileText masks with.
        for (size_t i = 0; ok && i < SK_COVERED; ++i) raw[SK_KEYID + i] ^= stream[i];
        // The stream and the key file together give the secret key, so the stream is wiped like
        // the key itself.
        sodium_memzero(stream, sizeof stream);
    }
    if (ok) {
        // Has to follow the unmasking: the sum covers the plain key, and a wrong password leaves
        // bytes whose sum does not match.
        KeyChecksum(raw, sum);
        // minisign leaves the checksum of a key without a password at zero
        static const unsigned char zero[32] = {};
        bool matches = sodium_memcmp(sum, raw + SK_SUM, 32) == 0;
        // A zero checksum passes only where no password is in play. With one, the sum must match,
        // or a wrong password could go unnoticed.
        if (!matches && !(!encrypted && std::memcmp(raw + SK_SUM, zero, 32) == 0)) {
            error = encrypted ? "wrong password for the secret key" : "the secret key is damaged";
            ok = false;
        }
    }
    if (ok) {
        std::memcpy(key.keyId.data(), raw + SK_KEYID, 8);
        std::memcpy(key.key.data(), raw + SK_KEY, 64);
    }
    sodium_memzero(raw, sizeof raw);
    return ok;
}

// Builds the 158 bytes plain, masks the covered part when a password is given, and encodes them.
// An empty password means no encryption; text is written only on success.
bool SecretKeyFileText(const SecretKey& key, const std::string& password, std::string& text, std::string& error) {
    if (!SodiumReady()) {
        error = "the crypto library does not start";
        return false;
    }
    // Zeroed because without a password the scrypt fields are never filled, and their two zero
    // algorithm bytes are what tells readers the key is not encrypted.
    unsigned char raw[SK_BYTES] = {};
    std::memcpy(raw, "Ed", 2);
    std::memcpy(raw + SK_CHK, "B2", 2);
    std::memcpy(raw + SK_KEYID, key.keyId.data(), 8);
    std::memcpy(raw + SK_KEY, key.key.data(), 64);
    // Comes before the masking, since the checksum lies in the covered part and is masked along
    // with the key.
    KeyChecksum(raw, raw + SK_SUM);
    bool ok = true;
    if (!password.empty()) {
        // minisign's own cost, so its users see the strength they expect
        const uint64_t ops = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
        const uint64_t mem = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
        std::memcpy(raw + SK_KDF, "Sc", 2);
        // The 32 bytes between SK_SALT and SK_OPS. A fresh salt gives a different stream each
        // time, even for the same key and password.
        randombytes_buf(raw + SK_SALT, 32);
        PutLe64(raw + SK_OPS, ops);
        PutLe64(raw + SK_MEM, mem);
        unsigned char stream[SK_COVERED];
        ok = PasswordStream(password, raw + SK_SALT, ops, mem, stream);
        for (size_t i = 0; ok && i < SK_COVERED; ++i) raw[SK_KEYID + i] ^= stream[i];
        sodium_memzero(stream, sizeof stream);
        if (!ok) error = "cannot derive the key from the password (too little memory?)";
    }
    if (ok)
        text = std::string(UNTRUSTED_PREFIX) + "minisign encrypted secret key\n" + EncodeBase64(raw, sizeof raw) + "\n";
    sodium_memzero(raw, sizeof raw);
    return ok;
}

bool GenerateKeyPair(SecretKey& secretKey, PublicKey& publicKey) {
    if (!SodiumReady()) return false;
    // The id is random, not derived from the key. Both halves must carry the same one, because
    // SameKey refuses a signature whose id differs from the public key's.
    randombytes_buf(secretKey.keyId.data(), secretKey.keyId.size());
    crypto_sign_keypair(publicKey.key.data(), secretKey.key.data());
    publicKey.keyId = secretKey.keyId;
    return true;
}

PublicKey PublicKeyOf(const SecretKey& key) {
    PublicKey publicKey;
    publicKey.keyId = key.keyId;
    // libsodium's 64-byte Ed25519 secret key is the 32-byte seed followed by the public key, so
    // the second half is copied and nothing computed.
    std::memcpy(publicKey.key.data(), key.key.data() + 32, 32);
    return publicKey;
}

// Fills signature from the four lines of a signature file but verifies nothing. Some fields may
// already be set when it answers false, so signature counts only after true.
bool ParseSignature(const std::string& text, Signature& signature, std::string& error) {
    if (!SodiumReady()) {
        error = "the crypto library does not start";
        return false;
    }
    std::vector<std::string> lines = Lines(text);
    unsigned char raw[2 + 8 + 64];
    // Exactly four lines: untrusted comment, signature, trusted comment, global signature. Blank
    // lines at the end are gone by now, but one in between makes five and is refused.
    if (lines.size() != 4 || !StartsWith(lines[0], UNTRUSTED_PREFIX) || !DecodeBase64(lines[1], raw, sizeof raw) ||
        !StartsWith(lines[2], TRUSTED_PREFIX) ||
        !DecodeBase64(lines[3], signature.globalSignature.data(), signature.globalSignature.size())) {
        error = "not a minisign signature";
        return false;
    }
    if (std::memcmp(raw, "ED", 2) != 0 && std::memcmp(raw, "Ed", 2) != 0) {
        error = "the signature is not an Ed25519 signature";
        return false;
    }
    signature.untrustedComment = lines[0].substr(std::strlen(UNTRUSTED_PREFIX));
    // "ED" means the file's digest was signed, "Ed" the file itself; SignedMessage follows this
    // choice when verifying.
    signature.prehashed = raw[1] == 'D';
    std::memcpy(signature.keyId.data(), raw + 2, 8);
    std::memcpy(signature.signature.data(), raw + 10, 64);
    signature.trustedComment = lines[2].substr(std::strlen(TRUSTED_PREFIX));
    if (signature.trustedComment.size() > TRUSTED_COMMENT_LIMIT) {
        error = "the signature's trusted comment is too long";
        return false;
    }
    return true;
}

// Writes the lines in the order ParseSignature expects. The global signature has no algorithm or
// key id before it, just its own bytes. Comments must be free of line breaks, which CommentsUsable
// checks before signing.
std::string SignatureFileText(const Signature& signature) {
    unsigned char raw[2 + 8 + 64];
    std::memcpy(raw, signature.prehashed ? "ED" : "Ed", 2);
    std::memcpy(raw + 2, signature.keyId.data(), 8);
    std::memcpy(raw + 10, signature.signature.data(), 64);
    return std::string(UNTRUSTED_PREFIX) + signature.untrustedComment + "\n" + EncodeBase64(raw, sizeof raw) + "\n" +
           TRUSTED_PREFIX + signature.trustedComment + "\n" +
           EncodeBase64(signature.globalSignature.data(), signature.globalSignature.size()) + "\n";
}

namespace {
// The message must already be a digest, since the result is marked as prehashed; both callers see
// to that. The untrusted comment is stored but covered by neither signature.
bool SignMessage(const SecretKey& key, const std::string& message, const std::string& trustedComment,
                 const std::string& untrustedComment, Signature& signature) {
    signature.untrustedComment = untrustedComment;
    signature.prehashed = true;
    signature.keyId = key.keyId;
    signature.trustedComment = trustedComment;
    crypto_sign_detached(signature.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.key.data());
    // Must follow the first signing and the setting of the trusted comment: it joins the two as
    // they now stand in signature.
    const std::string global = GlobalMessage(signature);
    crypto_sign_detached(signature.globalSignature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(), key.key.data());
    return true;
}

// Runs before any signing and also starts libsodium, which the hashing that follows relies on.
bool CommentsUsable(const std::string& trustedComment, const std::string& untrustedComment, std::string& error) {
    if (!SodiumReady()) {
        error = "the crypto library does not start";
        return false;
    }
    // A line break would add a line to the signature file, and ParseSignature would refuse it. The
    // limit is also the parser's and applies to the trusted comment alone: 8192 bytes pass, 8193
    // do not.
    if (!SingleLine(trustedComment) || !SingleLine(untrustedComment) || trustedComment.size() > TRUSTED_COMMENT_LIMIT) {
        error = "a comment holds a line break or is too long";
        return false;
    }
    return true;
}
}   // namespace

bool SignFile(const SecretKey& key, const std::string& path, const std::string& trustedComment,
              const std::string& untrustedComment, Signature& signature, std::string& error) {
    if (!CommentsUsable(trustedComment, untrustedComment, error)) return false;
    std::string message;
    if (!SignedMessage(path, true, message)) {
        error = "cannot read " + path;
        return false;
    }
    return SignMessage(key, message, trustedComment, untrustedComment, signature);
}

bool SignData(const SecretKey& key, const std::string& data, const std::string& trustedComment,
              const std::string& untrustedComment, Signature& signature, std::string& error) {
    if (!CommentsUsable(trustedComment, untrustedComment, error)) return false;
    // The digest takes the place of the data as the message, just as SignedMessage does for a
    // file.
    Blake2bDigest digest;
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    return SignMessage(key, std::string(reinterpret_cast<const char*>(digest.data()), digest.size()), trustedComment,
                       untrustedComment, signature);
}

namespace {
// The first check covers the contents, the second the trusted comment. Their order gives the
// errors their meaning: once the first has passed, a failing second one points at the comment or
// the global signature, not at the file.
bool VerifyMessage(const PublicKey& key, const Signature& signature, const std::string& message, std::string& error) {
    if (crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.key.data()) != 0) {
        error = "the signature does not match the file";
        return false;
    }
    const std::string global = GlobalMessage(signature);
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                    key.key.data()) != 0) {
        error = "the signature's trusted comment has been changed";
        return false;
    }
    return true;
}

// Comparing ids first lets the error name both keys instead of reporting a mismatch with the file.
// Equal ids prove nothing by themselves; that is left to VerifyMessage. Both verifiers also rely
// on this call to start libsodium before they hash or verify.
bool SameKey(const PublicKey& key, const Signature& signature, std::string& error) {
    if (!SodiumReady()) {
        error = "the crypto library does not start";
        return false;
    }
    if (signature.keyId != key.keyId) {
        error = "signed with another key (key id " + KeyIdText(signature.keyId) + ", not " + KeyIdText(key.keyId) + ")";
        return false;
    }
    return true;
}
}   // namespace

bool VerifyFile(const PublicKey& key, const Signature& signature, const std::string& path, std::string& error) {
    if (!SameKey(key, signature, error)) return false;
    std::string message;
    // The signature's own form decides whether the file is hashed in pieces or read whole.
    if (!SignedMessage(path, signature.prehashed, message)) {
        error = "cannot read " + path;
        return false;
    }
    return VerifyMessage(key, signature, message, error);
}

// For a caller that has already hashed the data, for instance while copying it: the file is not
// read again. The digest must be made as HashFile makes it, unkeyed and of full length, to match a
// file's signature.
bool VerifyDigest(const PublicKey& key, const Signature& signature, const Blake2bDigest& digest, std::string& error) {
    if (!SameKey(key, signature, error)) return false;
    if (!signature.prehashed) {
        error = "the signature is of minisign's legacy form (Ed), which signs the data itself, not its digest";
        return false;
    }
    return VerifyMessage(key, signature, std::string(reinterpret_cast<const char*>(digest.data()), digest.size()),
                         error);
}
