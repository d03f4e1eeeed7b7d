// Texts from outside (catalogs, packages, the store) made plain where they meet a terminal or a log.
#pragma once

#include <string>

// The text with every control character (bytes below 0x20, and 0x7F) written as an escape:
// "\n", "\r", "\t" and "\x1b" style for the others; every other byte stays as it is. No name can
// then end a log line, start a row of a listing or send a terminal a command. Applied once, where
// a text is written out; the data itself keeps its bytes.
std::string EscapeControls(const std::string& text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF). Texts from outside are taken as UTF-8 when they are, else in the system's code page.
bool IsValidUtf8(const std::string& text);
