// Control characters escaped on the way to a terminal or a log.
#include "platform/PlainText.h"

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
            plain.push_back(hex[c >> 4]);
            plain.push_back(hex[c & 15]);
        }
    }
    return plain;
}
