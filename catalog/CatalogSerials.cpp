// Catalog serials per address: the list value, and the single value of earlier updaters.
#include "catalog/CatalogSerials.h"

#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "platform/EventLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

const char* const CATALOG_SERIAL_VALUE = "CatalogSerial";
const char* const CATALOG_SERIALS_VALUE = "CatalogSerials";

namespace {

// The address as a line holds it: no tab or line end of its own, and one text per address.
std::string AddressField(const std::string& url) {
    std::string out;
    for (char c : url) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// Finds the address's first line with a serial in text: the offsets of its start and of its end (line end
// included), and its serial. False when the address has none.
bool FindLine(const std::string& text, const std::string& field, size_t& begin, size_t& end, uint32_t& serial) {
    for (size_t at = 0; at < text.size();) {
        size_t next = text.find('\n', at);
        size_t stop = next == std::string::npos ? text.size() : next;
        size_t tab = text.find('\t', at);
        if (tab != std::string::npos && tab < stop && text.compare(tab + 1, stop - tab - 1, field) == 0) {
            std::string number = text.substr(at, tab - at);
            char* tail = nullptr;
            errno = 0;
            unsigned long long value = std::strtoull(number.c_str(), &tail, 10);
            // A line that holds no serial counts as none.
            if (!number.empty() && *tail == '\0' && errno == 0 && number[0] != '-' && value <= 0xffffffffull) {
                begin = at;
                end = next == std::string::npos ? text.size() : next + 1;
                serial = static_cast<uint32_t>(value);
                return true;
            }
        }
        at = next == std::string::npos ? text.size() : next + 1;
    }
    return false;
}

// The address's serial in text: the line of its form without user information, or of the
// form earlier updaters wrote (with it), whichever is higher. False when it has neither.
bool FindSerial(const std::string& text, const std::string& catalogUrl, uint32_t& serial) {
    size_t begin = 0, end = 0;
    uint32_t own = 0, earlier = 0;
    const bool hasOwn = FindLine(text, AddressField(WithoutUserInfo(catalogUrl)), begin, end, own);
    const bool hasEarlier =
            WithoutUserInfo(catalogUrl) != catalogUrl && FindLine(text, AddressField(catalogUrl), begin, end, earlier);
    serial = own > earlier ? own : earlier;
    return hasOwn || hasEarlier;
}

}   // namespace

uint32_t SeenCatalogSerial(const std::string& registryKey, const std::string& catalogUrl) {
    RegistryKey key = StoreKey(registryKey);
    std::string text;
    uint32_t serial = 0;
    if (key.ReadString(CATALOG_SERIALS_VALUE, text) == RegistryRead::Read && FindSerial(text, catalogUrl, serial))
        return serial;
    uint32_t single = 0;
    if (!key.GetDword(CATALOG_SERIAL_VALUE, single, false, 0)) single = 0;
    return single;
}

bool KeepCatalogSerial(const std::string& registryKey, const std::string& catalogUrl, uint32_t serial) {
    RegistryKey key = StoreKey(registryKey);
    std::string text;
    RegistryRead read = key.ReadString(CATALOG_SERIALS_VALUE, text);
    if (read == RegistryRead::Unreadable) {
        LogEvent("catalog serial " + std::to_string(serial) + " not kept: the value " + CATALOG_SERIALS_VALUE +
                 " cannot be read");
        return false;
    }
    if (read == RegistryRead::Missing) text.clear();
    // Kept under the address without its password; a line of the earlier form, which held it,
    // goes once its serial is carried over.
    const std::string field = AddressField(WithoutUserInfo(catalogUrl));
    const std::string earlierField = AddressField(catalogUrl);
    size_t begin = 0, end = 0;
    bool changed = false;
    uint32_t earlier = 0;
    while (earlierField != field && FindLine(text, earlierField, begin, end, earlier)) {
        serial = std::max(serial, earlier);
        text.erase(begin, end - begin);
        changed = true;
    }
    uint32_t own = 0;
    if (FindLine(text, field, begin, end, own)) {
        if (own >= serial && !changed) return true;
        serial = std::max(serial, own);
        text.erase(begin, end - begin);
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += std::to_string(serial) + "\t" + field + "\n";
    SysResult saved = key.SetString(CATALOG_SERIALS_VALUE, std::move(text));
    if (!saved) LogEvent("catalog serial " + std::to_string(serial) + " not kept: " + saved.Text());
    return static_cast<bool>(saved);
}

void CarryOverCatalogSerials(const std::string& registryKey) {
    RegistryKey key = StoreKey(registryKey);
    key.CarryOverText(CATALOG_SERIALS_VALUE, [](const std::string* kept, const std::string& older) {
        std::string merged = kept ? *kept : std::string();
        for (size_t at = 0; at < older.size();) {
            size_t next = older.find('\n', at);
            const std::string line = older.substr(at, next == std::string::npos ? std::string::npos : next - at);
            at = next == std::string::npos ? older.size() : next + 1;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const std::string field = line.substr(tab + 1);
            size_t begin = 0, end = 0;
            uint32_t serial = 0, own = 0;
            if (!FindLine(line, field, begin, end, serial)) continue;   // holds no serial
            if (FindLine(merged, field, begin, end, own)) {
                if (own >= serial) continue;
                merged.erase(begin, end - begin);
            }
            if (!merged.empty() && merged.back() != '\n') merged += '\n';
            merged += std::to_string(serial) + "\t" + field + "\n";
        }
        return merged;
    });
    key.CarryOverNumber(CATALOG_SERIAL_VALUE,
                        [](const uint32_t* kept, uint32_t older) { return kept ? std::max(*kept, older) : older; });
}
