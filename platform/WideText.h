// Byte strings to the wide strings of the Windows W functions and back; only the Windows platform files use it.
#pragma once

#include <string>

// A text of ours for a W function: UTF-8 when it is valid UTF-8, else the ANSI code page (texts
// and paths made before UTF-8 catalogs, and hosts that pass their settings in it).
std::wstring WideText(const std::string& text);
// A text from a W function: in the ANSI code page when that holds every character of it, as the
// A functions gave it (so paths still open with the C library's fopen), else UTF-8.
std::string NarrowText(const wchar_t* text, size_t length);
std::string NarrowText(const std::wstring& text);
// A text for display: always UTF-8, whatever the code page (the toolkit and message boxes take
// any text through WideText, so either form shows the same).
std::string Utf8Text(const std::wstring& text);
