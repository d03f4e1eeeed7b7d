// RelativePath: the checks a name from an archive passes before it is joined to a destination.
#pragma once

#include <string>

// A name that starts at a root, names a drive or climbs with ".." would land outside the
// destination. Both separators count: archives made on Windows use backslashes.
bool LeavesDestination(const char* name);
// A part named like a Windows device (NUL.txt, aux, COM1) opens the device there, not a file.
// The name's separators are slashes.
bool NamesDevice(const std::string& relative);
// The key under which two names reach one file on any platform: case folded, empty and "."
// parts dropped, and the trailing dots and spaces that Windows ignores cut off.
std::string PathKey(const std::string& relative);
