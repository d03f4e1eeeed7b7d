// Text and file utilities over MoxStr paths; both slash and backslash separate.
#pragma once

#include "MoxDepot/MoxStr.h"
#include "platform/UrlAuthority.h"   // SplitUrlAuthority, shared with the transfers

#include <string>

bool IsPathSeparator(char c);
MoxStr FileNamePart(MoxStr path);
// The name a download of the address is stored under: its last path part without the query
// ("?...") and fragment ("#..."), which name no file; a file:// path is taken as it stands.
MoxStr UrlFileName(MoxStr url);
MoxStr DirectoryPart(MoxStr path);
// Whether Windows takes the name (one path part) for a device: CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, CONIN$, CONOUT$, in any case, with or without an extension or trailing spaces.
// Checked on every platform, since a package made on one is installed on the other.
bool IsReservedDeviceName(const std::string& name);
MoxStr EnsureTrailingSeparator(MoxStr path);
MoxStr UrlDomain(MoxStr url);
void Unquote(MoxStr& text);
// What Unquote leaves of length bytes of a text: between the first and the last double quote;
// the text itself without one, nothing with a single one.
std::string UnquotedText(const char* text, int length);
bool CreateDirectoryChain(MoxStr path);
bool FileExists(MoxStr path);
// A unique temporary name beside a file ("<path>.part-XXXXXXXX"), one of its own per call: two
// updaters sharing a download folder may fetch or extract the same file at once. The folder
// scan never takes it for a package.
std::string PartialName(const std::string& path);
// Whether path ends the way PartialName makes names end.
bool IsPartialName(const std::string& path);
// The whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& data);
bool IsFileNewer(MoxStr first, MoxStr second);
bool IsVowel(char c);
MoxStr DurationText(int seconds, bool clock);
std::string AppendTilde(const std::string& text);
