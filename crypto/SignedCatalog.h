// A catalog's signature check: the signature itself and the serial and expiry date it carries.
#pragma once

#include "crypto/Minisign.h"

#include <cstdint>
#include <istream>
#include <string>

// What a catalog's trusted comment says: "serial:N" (required) and "expires:YYYY-MM-DD", among
// other fields separated by tabs or spaces (minisign's own "timestamp:", "file:" are ignored).
struct CatalogStamp {
    uint32_t serial = 0;
    bool hasExpiry = false;
    int32_t expiryDay = 0;   // days since 1970-01-01
};
bool ParseCatalogStamp(const std::string& trustedComment, CatalogStamp& stamp, std::string& error);

// A calendar date YYYY-MM-DD as days since 1970-01-01, and back.
bool ParseDate(const std::string& text, int32_t& day);
std::string DateText(int32_t day);
// Today's date in UTC, as days since 1970-01-01.
int32_t TodayUtc();
// A serial as the catalog's trusted comment and updtool write it: decimal, 32 bits.
bool ParseSerial(const std::string& text, uint32_t& serial);

enum CatalogCheck {
    CATALOG_SIGNED,   // signature, serial and expiry hold
    CATALOG_BAD_SIGNATURE,   // no usable signature, another key, changed data, no serial
    CATALOG_OLDER,   // a lower serial than the one already accepted
    CATALOG_EXPIRED   // past its expiry date
};

// Checks a catalog file against its signature file's text. A serial below lowestSerial is
// refused; a catalog is valid through its expiry day. reason says why it was refused.
CatalogCheck CheckSignedCatalog(const PublicKey& key, const std::string& catalogPath, const std::string& signatureText,
                                uint32_t lowestSerial, int32_t today, CatalogStamp& stamp, std::string& reason);

// A signature the catalog carries itself, so that no cache can serve a catalog with another
// one's signature: its last four lines, each EMBEDDED_SIGNATURE_PREFIX and a line of the
// .minisig file, over every byte before them. The reader skips them as comments in any state,
// since each is one line of at most CATALOG_READER_LINE bytes that starts with ";".
extern const char* const EMBEDDED_SIGNATURE_PREFIX;   // ";minisig: "
const size_t CATALOG_READER_LINE = 1023;   // the reader cuts longer lines into pieces

struct EmbeddedSignature {
    std::string signatureText;   // the lines without their prefix: the .minisig file
    uint64_t signedBytes = 0;   // the bytes before the signature lines, which it covers
    Blake2bDigest digest{};   // of those bytes
    int line = 0;   // where its lines start (1 = the file's first), also when they are refused
};

enum EmbeddedSearch {
    EMBEDDED_NONE,   // no line starts with the prefix: the signature is the separate file
    EMBEDDED_FOUND,
    EMBEDDED_REFUSED   // signature lines that cannot stand: problem says why
};

// Looks for the embedded signature in one pass over the catalog's bytes. Refused: anything
// after the signature lines but their last line end, a second signature, a signature line
// longer than the reader's line, with a CR or a zero byte, a UTF-16 catalog.
EmbeddedSearch FindEmbeddedSignature(std::istream& in, EmbeddedSignature& found, std::string& problem);
EmbeddedSearch FindEmbeddedSignature(const std::string& catalogPath, EmbeddedSignature& found, std::string& problem);

// The lines that carry the signature at the catalog's end.
std::string EmbeddedSignatureLines(const Signature& signature);

// CheckSignedCatalog's checks for an embedded signature.
CatalogCheck CheckEmbeddedCatalog(const PublicKey& key, const EmbeddedSignature& embedded, uint32_t lowestSerial,
                                  int32_t today, CatalogStamp& stamp, std::string& reason);
