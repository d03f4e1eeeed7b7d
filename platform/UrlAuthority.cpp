// SplitUrlAuthority: the host and port of an address.
#include "platform/UrlAuthority.h"

bool SplitUrlAuthority(const std::string& url, size_t start, UrlAuthority& parts) {
    parts = UrlAuthority();
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    size_t colon;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        parts.host = authority.substr(1, close - 1);
        if (close + 1 == authority.size()) return true;
        if (authority[close + 1] != ':') return false;
        colon = close + 1;
    } else {
        colon = authority.find(':');
        parts.host = authority.substr(0, colon);
        if (colon == std::string::npos) return true;
    }
    parts.hasPort = true;
    parts.port = authority.substr(colon + 1);
    return true;
}

std::string WithoutPasswords(const std::string& text) {
    std::string out;
    size_t at = 0;
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", at)) {
        size_t start = scheme + 3;
        size_t end = text.find_first_of("/?# \t\r\n\"'", start);
        if (end == std::string::npos) end = text.size();
        size_t user = text.rfind('@', end == 0 ? 0 : end - 1);
        size_t colon = user != std::string::npos && user >= start ? text.find(':', start) : std::string::npos;
        if (colon != std::string::npos && colon < user) {
            out.append(text, at, colon + 1 - at);
            out += "***";
            at = user;
        } else {
            out.append(text, at, start - at);
            at = start;
        }
    }
    out.append(text, at, std::string::npos);
    return out;
}
