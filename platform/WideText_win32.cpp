// Conversions between our byte strings and the wide strings of the W functions.
#include "platform/WideText.h"

#include "platform/PlainText.h"

#include <windows.h>

namespace {

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::string FromWide(UINT page, const wchar_t* text, int length, bool* lost) {
    BOOL defaulted = FALSE;
    // UTF-8 takes no default character argument.
    BOOL* flag = page == CP_UTF8 ? nullptr : &defaulted;
    const int size = WideCharToMultiByte(page, 0, text, length, nullptr, 0, nullptr, flag);
    std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) WideCharToMultiByte(page, 0, text, length, &out[0], size, nullptr, flag);
    if (lost) *lost = defaulted != FALSE;
    return out;
}

}   // namespace

namespace {

std::wstring Convert(UINT page, const char* text, size_t length) {
    const int size = MultiByteToWideChar(page, 0, text, static_cast<int>(length), nullptr, 0);
    std::wstring out(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
    if (size > 0) MultiByteToWideChar(page, 0, text, static_cast<int>(length), &out[0], size);
    return out;
}

// The length of the valid UTF-8 sequence of two or more bytes at text, else 0.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (!length || at + length > text.size()) return 0;
    return IsValidUtf8(text.substr(at, length)) ? length : 0;
}

}   // namespace

std::wstring WideText(const std::string& text) {
    if (IsAscii(text)) return std::wstring(text.begin(), text.end());
    if (IsValidUtf8(text)) return Convert(CP_UTF8, text.data(), text.size());
    // A path may join a folder the host gave in the code page with a name that came as UTF-8
    // (or the other way round): with a single-byte code page each part is read as what it is.
    // A code page of two-byte characters is read whole, as before, since its pairs can pass
    // for UTF-8.
    CPINFO info;
    if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize != 1) return Convert(CP_ACP, text.data(), text.size());
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t sequence = static_cast<unsigned char>(text[i]) < 0x80 ? 0 : Utf8SequenceAt(text, i);
        const UINT page = sequence ? CP_UTF8 : CP_ACP;
        const size_t length = sequence ? sequence : 1;
        out += static_cast<unsigned char>(text[i]) < 0x80 ? std::wstring(1, static_cast<wchar_t>(text[i]))
                                                          : Convert(page, text.data() + i, length);
        i += length;
    }
    return out;
}

std::string NarrowText(const wchar_t* text, size_t length) {
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i) ascii = text[i] < 0x80;
    if (ascii) {
        std::string out(length, '\0');
        for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(text[i]);
        return out;
    }
    bool lost = false;
    std::string ansi = FromWide(CP_ACP, text, static_cast<int>(length), &lost);
    // Read back as UTF-8, bytes of the code page that happen to be valid UTF-8 would change.
    if (!lost && !IsValidUtf8(ansi)) return ansi;
    return FromWide(CP_UTF8, text, static_cast<int>(length), nullptr);
}

std::string NarrowText(const std::wstring& text) { return NarrowText(text.data(), text.size()); }

std::string Utf8Text(const std::wstring& text) {
    return FromWide(CP_UTF8, text.data(), static_cast<int>(text.size()), nullptr);
}
