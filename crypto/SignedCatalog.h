// A catalog's signature check: the signature itself and the serial and expiry date it carries.
#pragma once

#include "crypto/Minisign.h"

#include <cstdint>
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
