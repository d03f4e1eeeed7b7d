// Text and file utilities over MoxStr paths; both slash and backslash separate.
#pragma once

#include "MoxDepot/MoxStr.h"
#include "platform/SysResult.h"
#include "platform/UrlAuthority.h"   // SplitUrlAuthority, shared with the transfers

#include <cstdint>
#include <string>

bool IsPathSeparator(char c);
MoxStr FileNamePart(MoxStr path);
// The name a download of the address is stored under: its last path part without the
// fragment ("#..."). A query ("?...") is kept, so that addresses that differ only by it get
// files of their own: "%3F" and the query, each character that a Windows name may not hold
// (and "%") written as "%XX", put before the name's extension ("m.upd?v=2" is "m%3Fv=2.upd")
// or, for a query that ends in ".upd", behind the name ("get.php?f=a.upd" is
// "get.php%3Ff=a.upd"); a long query is cut and ends in a hash of the whole. An address
// without a query keeps its last path part; a file:// path is taken as it stands. Empty when
// the path names no file.
MoxStr UrlFileName(MoxStr url);
// Where a catalog's signature lies: the address's path with ".minisig" appended, its query and
// fragment kept behind it; a file:// path is taken as it stands.
std::string SignatureUrl(const std::string& url);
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
// A text's hash, 64 bits on every platform (FNV-1a): 32-bit hashes of many thousand paths meet
// often. Long query names end in it; the staging finds its files by it, the unzip its paths
// that meet.
uint64_t Hash64(const std::string& text);
// Whether text ends with tail, ASCII letters in any case (tail given in lower case).
bool EndsWithNoCase(const std::string& text, const char* tail);
// Whether path ends the way PartialName makes names end.
bool IsPartialName(const std::string& path);
// The whole file as bytes; false when it cannot be opened or read (a folder, too). Never throws.
bool ReadWholeFile(const std::string& path, std::string& data);
// Writes bytes to a new file beside path and renames it over path, so a reader sees the old
// file or the new one whole; flush puts it on the disk first. ownerOnly as CreateNewFile
// (platform/FileSystem.h). The new file is a PartialName, or the fixed temporary name given,
// whatever a killed run left there removed first; either is created exclusively, never through
// a link, and goes on any failure.
SysResult ReplaceFileWhole(const std::string& path, const std::string& bytes, const char* operation,
                           bool ownerOnly = false, bool flush = false, const std::string& temporary = std::string());
// The address without its user information ("http://user:secret@host/x" is "http://host/x"):
// what is kept in a file or a store value names the address, never a password.
std::string WithoutUserInfo(const std::string& url);
bool IsFileNewer(MoxStr first, MoxStr second);
bool IsVowel(char c);
MoxStr DurationText(int seconds, bool clock);
// A byte count in decimal units ("30.00 MB", "10 bytes"): a package's size text as updtool
// writes it, and the size of a patch the list shows in its place.
std::string ReadableSize(uint64_t bytes);
std::string AppendTilde(const std::string& text);
