// Text and file utilities over MoxStr paths; both slash and backslash separate.
#pragma once

#include "MoxDepot/MoxStr.h"
#include "platform/UrlAuthority.h"   // SplitUrlAuthority, shared with the transfers

#include <string>

bool IsPathSeparator(char c);
MoxStr FileNamePart(MoxStr path);
MoxStr DirectoryPart(MoxStr path);
MoxStr EnsureTrailingSeparator(MoxStr path);
MoxStr UrlDomain(MoxStr url);
void Unquote(MoxStr& text);
// What Unquote leaves of length bytes of a text: between the first and the last double quote;
// the text itself without one, nothing with a single one.
std::string UnquotedText(const char* text, int length);
bool CreateDirectoryChain(MoxStr path);
bool FileExists(MoxStr path);
// The whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);
bool IsFileNewer(MoxStr first, MoxStr second);
bool IsVowel(char c);
MoxStr DurationText(int seconds, bool clock);
std::string AppendTilde(const std::string& text);
