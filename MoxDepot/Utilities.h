// Text and file utilities over MoxStr paths; both slash and backslash separate.
#pragma once

#include "MoxDepot/MoxStr.h"

#include <string>

bool IsPathSeparator(char c);
MoxStr FileNamePart(MoxStr path);
MoxStr DirectoryPart(MoxStr path);
MoxStr EnsureTrailingSeparator(MoxStr path);
MoxStr UrlDomain(MoxStr url);
void Unquote(MoxStr& text);
bool CreateDirectoryChain(MoxStr path);
bool FileExists(MoxStr path);
bool IsFileNewer(MoxStr first, MoxStr second);
bool IsVowel(char c);
MoxStr DurationText(int seconds, bool clock);
std::string AppendTilde(const std::string& text);

// The server part of an address, from start (just after "scheme://") to the first "/", "?" or
// "#", without any "user@": the host (without IPv6 brackets) and the port text. hasPort tells
// "host:" from "host". False only for an unclosed bracket or text after "]" that is no port.
struct UrlAuthority {
    std::string host;
    std::string port;
    bool hasPort = false;
};
bool SplitUrlAuthority(const std::string& url, size_t start, UrlAuthority& parts);
