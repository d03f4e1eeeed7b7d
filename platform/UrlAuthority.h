// The server part of an address: portable, shared by the transfers, the probe and the utilities.
#pragma once

#include <string>

// The server part of an address, from start (just after "scheme://") to the first "/", "?" or
// "#", without any "user@": the host (without IPv6 brackets) and the port text. hasPort tells
// "host:" from "host". False only for an unclosed bracket or text after "]" that is no port.
struct UrlAuthority {
    std::string host;
    std::string port;
    bool hasPort = false;
};
bool SplitUrlAuthority(const std::string& url, size_t start, UrlAuthority& parts);

// The text with the password of every address in it ("scheme://user:password@host") written as
// "user:***@": what goes to a log, a status line or a JSON document never holds one.
std::string WithoutPasswords(const std::string& text);
