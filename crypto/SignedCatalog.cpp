// The serial and expiry of a signed catalog, and the check that combines them with the signature.
#include "crypto/SignedCatalog.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

// Refusing the empty text and each sign or space keeps std::stoull and std::stoi, called on the
// result, from throwing on a text without a number or accepting "-1" or " 7".
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date, and back (Howard Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: January
    // of year 0 is year -1 here, era -1 and yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days counted in doe before dividing by 365, so the last day of a leap
    // year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February, and the next line moves
    // those two into the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}   // namespace

bool ParseSerial(const std::string& text, uint32_t& serial) {
    // Ten digits hold the largest serial, 4294967295, and cannot overflow std::stoull. Leading
    // zeros count towards the ten.
    if (!AllDigits(text) || text.size() > 10) return false;
    unsigned long long value = std::stoull(text);
    // 4294967296 has ten digits too, and would wrap to 0 in the cast.
    if (value > 0xFFFFFFFFull) return false;
    serial = static_cast<uint32_t>(value);
    return true;
}

bool ParseDate(const std::string& text, int32_t& day) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const std::string y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!AllDigits(y) || !AllDigits(m) || !AllDigits(d)) return false;
    const int year = std::stoi(y);
    const unsigned month = static_cast<unsigned>(std::stoi(m)), dayOfMonth = static_cast<unsigned>(std::stoi(d));
    if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31) return false;
    const int64_t days = DaysFromCivil(year, month, dayOfMonth);
    // a day past the month's end (30 February) comes back as another date
    int64_t backYear = 0;
    unsigned backMonth = 0, backDay = 0;
    CivilFromDays(days, backYear, backMonth, backDay);
    // 2023-02-30 comes back as 2023-03-02 and is refused; day is written only after this check.
    if (backYear != year || backMonth != month || backDay != dayOfMonth) return false;
    day = static_cast<int32_t>(days);
    return true;
}

std::string DateText(int32_t day) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(day, y, m, d);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    return text;
}

int32_t TodayUtc() {
    const std::time_t now = std::time(nullptr);
    // Rounds down before 1970 as well: -1 second divides to 0, and the correction makes it day -1.
    return static_cast<int32_t>(static_cast<int64_t>(now) / 86400 - (now < 0 && now % 86400 != 0 ? 1 : 0));
}

bool ParseCatalogStamp(const std::string& trustedComment, CatalogStamp& stamp, std::string& error) {
    stamp = CatalogStamp();
    bool haveSerial = false;
    size_t start = 0;
    // A separator at the end, or two in a row, yields an empty field, which has no colon and is
    // skipped.
    while (start <= trustedComment.size()) {
        size_t end = trustedComment.find_first_of(" \t", start);
        if (end == std::string::npos) end = trustedComment.size();
        const std::string field = trustedComment.substr(start, end - start);
        start = end + 1;
        const size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = field.substr(0, colon), value = field.substr(colon + 1);
        if (key == "serial") {
            // A repeated serial is refused even when both agree, so neither the first nor the last
            // can win silently.
            if (haveSerial || !ParseSerial(value, stamp.serial)) {
                error = "the trusted comment has a bad or second serial: \"" + field + "\"";
                return false;
            }
            haveSerial = true;
        } else if (key == "expires") {
            if (stamp.hasExpiry || !ParseDate(value, stamp.expiryDay)) {
                error = "the trusted comment has a bad or second expiry date: \"" + field + "\"";
                return false;
            }
            stamp.hasExpiry = true;
        }
    }
    if (!haveSerial) {
        error = "the trusted comment carries no serial:N";
        return false;
    }
    return true;
}

CatalogCheck CheckSignedCatalog(const PublicKey& key, const std::string& catalogPath, const std::string& signatureText,
                                uint32_t lowestSerial, int32_t today, CatalogStamp& stamp, std::string& reason) {
    Signature signature;
    // The order matters: the stamp is read from the trusted comment only once VerifyFile has
    // succeeded. When either earlier step fails, stamp keeps what the caller passed in.
    if (!ParseSignature(signatureText, signature, reason) || !VerifyFile(key, signature, catalogPath, reason) ||
        !ParseCatalogStamp(signature.trustedComment, stamp, reason))
        return CATALOG_BAD_SIGNATURE;
    // An equal serial passes, so the catalog already accepted can be checked again. This test
    // precedes expiry: a catalog both older and expired is reported as older.
    if (stamp.serial < lowestSerial) {
        reason = "serial " + std::to_string(stamp.serial) + " is older than serial " + std::to_string(lowestSerial) +
                 ", already seen";
        return CATALOG_OLDER;
    }
    if (stamp.hasExpiry && today > stamp.expiryDay) {
        reason = "expired on " + DateText(stamp.expiryDay);
        return CATALOG_EXPIRED;
    }
    return CATALOG_SIGNED;
}
