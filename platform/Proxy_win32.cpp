// The proxy of an address on Windows: WinInet's preconfigured settings, as INTERNET_OPEN_TYPE_PRECONFIG uses them.
#include "platform/Proxy.h"

#include "platform/UrlAuthority.h"

#include <windows.h>
#include <wininet.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A bypass entry: "<local>" for a name without a dot, else a name with "*" wildcards.
bool Matches(const std::string& pattern, const std::string& host) {
    if (pattern == "<local>") return host.find('.') == std::string::npos;
    // Greedy match with one retreat point: star is the last "*" seen, mark the host position where
    // the text it covers ends. For "*.lan" and "a.b.lan" the star first covers "a", fails at "b"
    // against "l", then grows to "a.b" and the rest fits.
    size_t p = 0, h = 0, star = std::string::npos, mark = 0;
    while (h < host.size()) {
        if (p < pattern.size() && (pattern[p] == host[h] || pattern[p] == '?')) {
            ++p;
            ++h;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = h;
        } else if (star != std::string::npos) {
            // Let the last star swallow one more character and retry the pattern behind it.
            p = star + 1;
            h = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The host is used up, so pattern text left after trailing stars means no match.
    return p == pattern.size();
}

// Runs of separators yield no empty entries, so an empty text gives an empty list.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ';' || c == ' ' || c == ',') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}   // namespace

bool ProxyForUrl(const std::string& url, std::string& host, int& port) {
    size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    const std::string scheme = Lower(url.substr(0, sep));
    UrlAuthority target;
    if (!SplitUrlAuthority(url, sep + 3, target)) return false;
    // The first call only asks for the size, which covers the structure and the strings it points
    // to; storage must therefore outlive every use of info.
    DWORD size = 0;
    InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, nullptr, &size);
    if (size == 0) return false;
    std::vector<char> storage(size);
    auto* info = reinterpret_cast<INTERNET_PROXY_INFO*>(storage.data());
    if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, info, &size)) return false;
    if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || !info->lpszProxy) return false;
    // Matches compares case-sensitively, so host and bypass list are both lowered.
    const std::string wanted = Lower(target.host);
    if (info->lpszProxyBypass)
        for (const std::string& pattern : Split(Lower(reinterpret_cast<const char*>(info->lpszProxyBypass))))
            if (Matches(pattern, wanted)) return false;
    // "host:port" for every scheme, or "http=host:port;https=host:port".
    std::string chosen;
    // An entry for the scheme beats a bare one in either order: for https, "p:80;https=q:81" and
    // "https=q:81;p:80" both choose q:81.
    for (const std::string& entry : Split(reinterpret_cast<const char*>(info->lpszProxy))) {
        size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (chosen.empty()) chosen = entry;
        } else if (Lower(entry.substr(0, equals)) == scheme) {
            chosen = entry.substr(equals + 1);
        }
    }
    if (chosen.empty()) return false;
    size_t proxySep = chosen.find("://");
    UrlAuthority parts;
    if (!SplitUrlAuthority(chosen, proxySep == std::string::npos ? 0 : proxySep + 3, parts) || parts.host.empty())
        return false;
    host = parts.host;
    // Text that is no number becomes 0 and fails the range check below; host and port are already
    // overwritten by then.
    port = parts.port.empty() ? 80 : std::atoi(parts.port.c_str());
    return port > 0 && port <= 65535;
}
