// Control characters escaped on the way to a terminal or a log.
#include "platform/PlainText.h"

// Makes outside text fit for one line of output and tells whether bytes are well-formed UTF-8. The
// escaper copies the clean start whole and rewrites from the first control byte on; the checker
// decodes each sequence and stops at the first bad one. Neither keeps state or calls the other.
std::string EscapeControls(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && static_cast<unsigned char>(text[at]) >= 0x20 && text[at] != 0x7F) ++at;
    if (at == text.size()) return text;   // the usual case: nothing to escape
    static const char hex[] = "0123456789abcdef";
    std::string plain = text.substr(0, at);
    for (; at < text.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != 0x7F) {
            plain.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            plain += "\\n";
        } else if (c == '\r') {
            plain += "\\r";
        } else if (c == '\t') {
            plain += "\\t";
        } else {
            plain += "\\x";
            // High half first: 0x1B gives hex[1] and hex[11], so "\x1b".
            plain.push_back(hex[c >> 4]);
            plain.push_back(hex[c & 15]);
        }
    }
    return plain;
}

bool IsValidUtf8(const std::string& text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        unsigned long code;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        // n - i counts the lead byte too, so it must exceed more; this keeps text[i + k] in range.
        if (n - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            // Six bits per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3Fu);
        }
        // The lead byte alone cannot rule these out: E0 80 80 has the right shape but decodes to
        // 0.
        if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (more == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}
