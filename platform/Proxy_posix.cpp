// The proxy of an address on POSIX: the environment variables libcurl reads.
#include "platform/Proxy.h"

#include "platform/UrlAuthority.h"

#include <cctype>
#include <cstdlib>

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Setting(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    if ((!value || !*value) && upper) value = std::getenv(upper);
    return value ? value : "";
}

// no_proxy as libcurl reads it: "*", or names and domains separated by commas, each matching
// the host itself or any name below it.
bool Bypassed(const std::string& host) {
    const std::string list = Lower(Setting("no_proxy", "NO_PROXY"));
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string name = list.substr(at, end - at);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty() && name.front() == '.') name.erase(0, 1);
        if (name == "*") return true;
        if (!name.empty() && (host == name || (host.size() > name.size() &&
                                               host.compare(host.size() - name.size(), name.size(), name) == 0 &&
                                               host[host.size() - name.size() - 1] == '.')))
            return true;
        at = end + 1;
    }
    return false;
}

}   // namespace

bool ProxyForUrl(const std::string& url, std::string& host, int& port) {
    size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    const std::string scheme = Lower(url.substr(0, sep));
    UrlAuthority target;
    if (!SplitUrlAuthority(url, sep + 3, target) || Bypassed(Lower(target.host))) return false;
    // libcurl takes only the lower-case http_proxy: the upper-case one may come from a CGI header.
    std::string proxy = scheme == "https" ? Setting("https_proxy", "HTTPS_PROXY") : Setting("http_proxy", nullptr);
    if (proxy.empty()) proxy = Setting("all_proxy", "ALL_PROXY");
    if (proxy.empty()) return false;
    size_t proxySep = proxy.find("://");
    const std::string proxyScheme = proxySep == std::string::npos ? "http" : Lower(proxy.substr(0, proxySep));
    UrlAuthority parts;
    if (!SplitUrlAuthority(proxy, proxySep == std::string::npos ? 0 : proxySep + 3, parts) || parts.host.empty())
        return false;
    host = parts.host;
    port = proxyScheme == "https" ? 443 : 1080;   // libcurl's default proxy ports
    if (!parts.port.empty()) port = std::atoi(parts.port.c_str());
    return port > 0 && port <= 65535;
}
