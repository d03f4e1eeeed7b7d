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
