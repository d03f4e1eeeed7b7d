// The proxy the platform's transfers use for an address, so that the reachability test probes what they will connect to.
#pragma once

#include <string>

// The proxy that requests for the address go through (POSIX: libcurl's http_proxy, https_proxy
// and all_proxy with no_proxy; Windows: WinInet's preconfigured proxy and its bypass list): its
// host and port. False when the address is fetched directly.
bool ProxyForUrl(const std::string& url, std::string& host, int& port);
