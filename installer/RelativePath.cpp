// RelativePath: names from archives, checked against leaving their destination.
#include "installer/RelativePath.h"

#include "MoxDepot/Utilities.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}   // namespace

// A colon anywhere refuses the name. Parts are cut at either separator and the terminator closes
// the last one, so "a/.." is caught while "a/..b" passes.
bool LeavesDestination(const char* name) {
    if (IsSeparator(name[0]) || std::strchr(name, ':')) return true;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return true;
            if (*p == '\0') return false;
            part = p + 1;
        }
    }
}

// Every part is tested, not just the last. The caller must have ruled out backslashes, which would
// hide a name inside a longer part.
bool NamesDevice(const std::string& relative) {
    size_t start = 0;
    for (;;) {
        size_t end = relative.find('/', start);
        if (IsReservedDeviceName(relative.substr(start, end == std::string::npos ? end : end - start))) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// "Data/./Foo.TXT. " gives "data/foo.txt". A part of dots and spaces alone is trimmed to nothing
// and dropped, ".." included, so LeavesDestination has to refuse climbing separately. Only A to Z
// are folded.
std::string PathKey(const std::string& relative) {
    std::string key;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
        if (!part.empty()) {
            for (char& c : part)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (!key.empty()) key += '/';
            key += part;
        }
        start = end + 1;
    }
    return key;
}
