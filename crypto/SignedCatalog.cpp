// The serial and expiry of a signed catalog, and the check that combines them with the signature.
#include "crypto/SignedCatalog.h"

#include "crypto/Sodium.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace {

// An empty text is refused, and so is a sign or a space, so the std::stoull and std::stoi calls
// behind this check always find digits to convert.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Days from 1970-01-01 to a proleptic Gregorian date, and back (Howard Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, which puts the leap day at the end. January and February
    // belong to the year before: 1970-01-01 is worked out in year 1969.
    y -= m <= 2;
    // Division rounds toward zero, so a negative year is shifted by 399 first to land in the
    // 400-year era below it; yoe then stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year from 1 March; the 153/5 step spreads the 30 and 31 day months. 1 January
    // gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 era is 4 and doe is 135080, so 4 * 146097 + 135080 - 719468 = 0, the epoch.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On doe 1460, the leap day closing the first
    // four years, 1460 - 1 gives year 3, where a bare 1460 / 365 would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

}   // namespace

bool ParseSerial(const std::string& text, uint32_t& serial) {
    // Ten digits are enough for 4294967295 and keep std::stoull from overflowing. Leading zeros
    // count toward the ten. On failure serial keeps its value.
    if (!AllDigits(text) || text.size() > 10) return false;
    unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) return false;
    serial = static_cast<uint32_t>(value);
    return true;
}

bool ParseDate(const std::string& text, int32_t& day) {
    // The form is exactly YYYY-MM-DD with zero padding, so 2024-1-5 is refused.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    const std::string y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
    if (!AllDigits(y) || !AllDigits(m) || !AllDigits(d)) return false;
    const int year = std::stoi(y);
    const unsigned month = static_cast<unsigned>(std::stoi(m)), dayOfMonth = static_cast<unsigned>(std::stoi(d));
    // Must come before the conversion: the unsigned arithmetic in DaysFromCivil takes 1 from the
    // day, and a zero day or month is outside what it handles.
    if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31) return false;
    const int64_t days = DaysFromCivil(year, month, dayOfMonth);
    // a day past the month's end (30 February) comes back as another date
    int64_t backYear = 0;
    unsigned backMonth = 0, backDay = 0;
    CivilFromDays(days, backYear, backMonth, backDay);
    // 2024-02-30 counts on to the day of 2024-03-01, so month and day differ and the date is
    // refused. This spares a table of month lengths.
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
    // Rounds down for times before 1970 as well: -1 second divides to 0 and is corrected to day
    // -1, while -86400 divides exactly to -1 and needs no correction.
    return static_cast<int32_t>(static_cast<int64_t>(now) / 86400 - (now < 0 && now % 86400 != 0 ? 1 : 0));
}

// Reads fields such as "serial:7 expires:2025-01-31", in any order, split at spaces or tabs. The
// serial is required and the expiry optional; words without a colon and unknown keys are skipped.
// On failure stamp may be partly filled.
bool ParseCatalogStamp(const std::string& trustedComment, CatalogStamp& stamp, std::string& error) {
    // The reset matters beyond tidiness: hasExpiry also serves below as the mark that an expiry
    // was already seen.
    stamp = CatalogStamp();
    bool haveSerial = false;
    size_t start = 0;
    // The last field ends at size(), which moves start to size() + 1 and ends the loop. Repeated
    // separators only yield empty fields, which have no colon.
    while (start <= trustedComment.size()) {
        size_t end = trustedComment.find_first_of(" \t", start);
        if (end == std::string::npos) end = trustedComment.size();
        const std::string field = trustedComment.substr(start, end - start);
        start = end + 1;
        const size_t colon = field.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = field.substr(0, colon), value = field.substr(colon + 1);
        if (key == "serial") {
            // A second serial is refused rather than letting the first or the last one win, so a
            // stamp has one reading only.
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

namespace {

// The serial and expiry rules, for a signature that verified with a stamp.
CatalogCheck StampCheck(const CatalogStamp& stamp, uint32_t lowestSerial, int32_t today, std::string& reason) {
    // An equal serial passes, so the catalog seen last can be checked again. This test comes
    // first: a catalog both older and expired is reported as older.
    if (stamp.serial < lowestSerial) {
        reason = "serial " + std::to_string(stamp.serial) + " is older than serial " + std::to_string(lowestSerial) +
                 ", already seen";
        return CATALOG_OLDER;
    }
    // The expiry day itself is still valid; the catalog expires on the day after it.
    if (stamp.hasExpiry && today > stamp.expiryDay) {
        reason = "expired on " + DateText(stamp.expiryDay);
        return CATALOG_EXPIRED;
    }
    return CATALOG_SIGNED;
}

}   // namespace

CatalogCheck CheckSignedCatalog(const PublicKey& key, const std::string& catalogPath, const std::string& signatureText,
                                uint32_t lowestSerial, int32_t today, CatalogStamp& stamp, std::string& reason) {
    Signature signature;
    // The order matters: the stamp is read from the trusted comment only after the signature over
    // it has verified. Any failure stops the chain with its own reason, and all three give the
    // same result.
    if (!ParseSignature(signatureText, signature, reason) || !VerifyFile(key, signature, catalogPath, reason) ||
        !ParseCatalogStamp(signature.trustedComment, stamp, reason))
        return CATALOG_BAD_SIGNATURE;
    return StampCheck(stamp, lowestSerial, today, reason);
}

// Expects embedded as FindEmbeddedSignature filled it on EMBEDDED_FOUND: the digest covers the
// bytes before the signature lines, so the catalog is not read again here.
CatalogCheck CheckEmbeddedCatalog(const PublicKey& key, const EmbeddedSignature& embedded, uint32_t lowestSerial,
                                  int32_t today, CatalogStamp& stamp, std::string& reason) {
    Signature signature;
    if (!ParseSignature(embedded.signatureText, signature, reason) ||
        !VerifyDigest(key, signature, embedded.digest, reason) ||
        !ParseCatalogStamp(signature.trustedComment, stamp, reason))
        return CATALOG_BAD_SIGNATURE;
    return StampCheck(stamp, lowestSerial, today, reason);
}

const char* const EMBEDDED_SIGNATURE_PREFIX = ";minisig: ";

namespace {

// What makes a line a signature line; the space after it is checked with the line.
const char kMarker[] = ";minisig:";
// Leaves out the terminating zero, giving 9 bytes; head is compared against exactly these.
const size_t kMarkerLength = sizeof kMarker - 1;
const char kFirstLine[] = ";minisig: untrusted comment:";
// Room for two signatures' lines: past that the lines are refused whatever they hold.
const size_t kTailLimit = 8 * (CATALOG_READER_LINE + 1);

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One pass over the bytes: the signed part is hashed as it goes by, held back only while a
// line's first bytes may still be the marker; from the first signature line on, the rest is
// kept (up to kTailLimit) to be judged at the end.
class EmbeddedScan {
public:
    // Unkeyed BLAKE2b at its full 64 bytes, the length End asks for when it closes the hash.
    // SodiumReady must have succeeded before a scan is made.
    EmbeddedScan() { crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX); }

    // Blocks may split the file anywhere, even inside the marker, because mode, head and offset
    // carry over. hashFrom is the first byte of this block not yet hashed or held in head.
    void Feed(const char* data, size_t size) {
        size_t at = 0, hashFrom = 0;
        // The byte-order mark is looked for in the first block only, so that block must hold the
        // file's first three bytes if there are that many.
        if (offset == 0) at = hashFrom = MarkLength(data, size);
        while (at < size) {
            if (mode == TAIL) {
                // tail never grows past kTailLimit, so the subtraction cannot wrap. Once it is
                // full, take is 0 and further bytes only set tailCut.
                const size_t take = std::min(size - at, kTailLimit - tail.size());
                tail.append(data + at, take);
                tailCut = tailCut || take < size - at;
                at = size;
            } else if (mode == TEXT) {
                const void* lineFeed = std::memchr(data + at, '\n', size - at);
                if (!lineFeed) {
                    at = size;
                    break;
                }
                at = static_cast<size_t>(static_cast<const char*>(lineFeed) - data) + 1;
                // The line feed belongs to the signed part, so it is hashed before the next line's
                // start is examined.
                Hash(data + hashFrom, at - hashFrom);
                hashFrom = at;
                headStart = offset + at;
                ++line;
                mode = HEAD;
            } else if (data[at] == kMarker[head.size()]) {
                // Held back, not hashed: if the marker completes, these bytes belong to the
                // signature. In ";minimum" the first five bytes are held, then the mismatch at "m"
                // sends them to the hash.
                head.push_back(data[at++]);
                if (head.size() == kMarkerLength) {
                    tail = head;
                    tailStart = headStart;
                    tailLine = line;
                    mode = TAIL;
                }
            } else {
                // Not the marker: what was held back is signed text after all.
                Hash(head.data(), head.size());
                head.clear();
                // The held bytes were just hashed from head, some perhaps from an earlier block,
                // so hashing resumes at the byte that did not match.
                hashFrom = at;
                mode = TEXT;
            }
        }
        if (mode == TEXT) Hash(data + hashFrom, size - hashFrom);
        offset += size;
    }

    // Call once, after the last Feed, with problem empty: the line loop below takes any text in it
    // as a refusal. A marker only partly matched at the end of the file counts as no signature.
    EmbeddedSearch End(EmbeddedSignature& found, std::string& problem) {
        if (mode != TAIL) return EMBEDDED_NONE;
        found.line = tailLine;
        if (utf16) {
            problem = "its embedded signature cannot stand in a UTF-16 catalog: save the catalog as UTF-8";
            return EMBEDDED_REFUSED;
        }
        std::vector<std::string> lines;
        // A line feed at the very end adds no empty line, so the last signature line may end with
        // one or without.
        for (size_t start = 0; start < tail.size();) {
            size_t end = tail.find('\n', start);
            if (end == std::string::npos) end = tail.size();
            lines.push_back(tail.substr(start, end - start));
            start = end + 1;
        }
        std::vector<int> firsts;
        for (size_t i = 0; i < lines.size(); ++i)
            if (StartsWith(lines[i], kFirstLine)) firsts.push_back(tailLine + static_cast<int>(i));
        if (firsts.size() > 1) {
            problem = "it carries two embedded signatures (lines " + std::to_string(firsts[0]) + " and " +
                      std::to_string(firsts[1]) + ")";
            return EMBEDDED_REFUSED;
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& text = lines[i];
            const std::string where = "its embedded signature's line " + std::to_string(tailLine + static_cast<int>(i));
            if (!StartsWith(text, kMarker))
                problem = "line " + std::to_string(tailLine + static_cast<int>(i)) +
                          " follows its embedded signature, which must end the file";
            else if (text.size() > CATALOG_READER_LINE)
                problem = where + " is longer than " + std::to_string(CATALOG_READER_LINE) +
                          " bytes: the reader would read the rest as a line of its own";
            else if (text.find_first_of(std::string("\r\0", 2)) != std::string::npos)
                problem = where + " holds a CR or a zero byte";
            else if (!StartsWith(text, EMBEDDED_SIGNATURE_PREFIX))
                problem = where + " does not start with \"" + EMBEDDED_SIGNATURE_PREFIX + "\"";
            if (!problem.empty()) return EMBEDDED_REFUSED;
        }
        // Comes after the length check: with every kept line within CATALOG_READER_LINE, running
        // over kTailLimit means there were more than 8 lines.
        if (tailCut || lines.size() != 4) {
            problem = "its embedded signature has " +
                      (tailCut ? std::string("more than 8") : std::to_string(lines.size())) + " lines, not 4";
            return EMBEDDED_REFUSED;
        }
        found.signatureText.clear();
        for (const std::string& text : lines)
            found.signatureText += text.substr(std::strlen(EMBEDDED_SIGNATURE_PREFIX)) + "\n";
        // The offset of the first signature line, which is also the count of bytes hashed, a
        // byte-order mark included.
        found.signedBytes = tailStart;
        crypto_generichash_final(&state, found.digest.data(), found.digest.size());
        return EMBEDDED_FOUND;
    }

private:
    void Hash(const char* data, size_t size) {
        if (size) crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data), size);
    }

    // A UTF-8 byte-order mark is no part of the first line; a UTF-16 one makes the catalog one
    // that no signature line may be appended to as bytes.
    size_t MarkLength(const char* data, size_t size) {
        // Only noted here: End refuses a UTF-16 catalog when a signature line was found in it, and
        // otherwise reports no signature.
        if (size >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF')))
            utf16 = true;
        if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
            Hash(data, 3);
            headStart = 3;
            return 3;
        }
        return 0;
    }

    // HEAD: the line so far matches the marker. TEXT: the rest of an ordinary line. TAIL: from the
    // first signature line on, never left again.
    enum Mode { HEAD, TEXT, TAIL };
    Mode mode = HEAD;
    crypto_generichash_state state;
    std::string head, tail;
    bool tailCut = false, utf16 = false;
    uint64_t offset = 0, headStart = 0, tailStart = 0;
    int line = 1, tailLine = 0;
};

}   // namespace

EmbeddedSearch FindEmbeddedSignature(std::istream& in, EmbeddedSignature& found, std::string& problem) {
    if (!SodiumReady()) {
        problem = "the crypto library does not start";
        return EMBEDDED_REFUSED;
    }
    EmbeddedScan scan;
    std::vector<char> block(1 << 16);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its gcount
        // bytes still have to be fed.
        if (in.gcount() > 0) scan.Feed(block.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        problem = "it cannot be read to the end";
        return EMBEDDED_REFUSED;
    }
    return scan.End(found, problem);
}

EmbeddedSearch FindEmbeddedSignature(const std::string& catalogPath, EmbeddedSignature& found, std::string& problem) {
    // Binary mode keeps the bytes as they are on disk, which the digest and the check for CR
    // depend on.
    std::ifstream in(catalogPath, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        problem = "its copy " + catalogPath + " cannot be read";
        return EMBEDDED_REFUSED;
    }
    return FindEmbeddedSignature(in, found, problem);
}

// The reverse of the prefix stripping in End. The catalog text must end in a line feed before
// these lines are appended, since the scan knows the marker only at the start of a line.
std::string EmbeddedSignatureLines(const Signature& signature) {
    const std::string text = SignatureFileText(signature);
    std::string lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines += EMBEDDED_SIGNATURE_PREFIX + text.substr(start, end - start + 1);
        start = end + 1;
    }
    return lines;
}
