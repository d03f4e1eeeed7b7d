// The player's texts: the chosen language, and a finished English text matched against its table.
#include "platform/PlayerTexts.h"

#include <atomic>
#include <cctype>
#include <cstring>

// The tables themselves (PlayerTextTables.cpp).
const std::vector<PlayerTextEntry>* PlayerTextTableOf(const std::string& code);
const std::vector<const char*>& PlayerTextEnglish();

namespace {

// One of PlayerLanguages()'s codes, which never change: a check on a thread of its own reads
// it while a dialog may be choosing another.
std::atomic<const std::string*> current{nullptr};

const std::string& Current() {
    const std::string* code = current.load(std::memory_order_acquire);
    return code ? *code : PlayerLanguages().front();
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Matches text from t against the pattern from p, backtracking over the lengths of %s; the parts
// are appended to parts. %s takes the fewest bytes that let the rest match.
bool Match(const char* p, const char* t, std::vector<std::string>& parts) {
    while (*p) {
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'i' || p[1] == 'f')) {
            const char kind = p[1];
            p += 2;
            if (kind == 's') {
                if (!*p) {
                    parts.emplace_back(t);
                    return true;
                }
                const size_t mark = parts.size();
                for (const char* end = t;; ++end) {
                    parts.emplace_back(t, end);
                    if (Match(p, end, parts)) return true;
                    parts.resize(mark);   // with what a failed rest took
                    if (!*end) return false;
                    // A literal next in the pattern can only start where its first byte is.
                    if (*p && *p != '%') {
                        const char* next = std::strchr(end + 1, *p);
                        if (!next) return false;
                        end = next - 1;
                    }
                }
            }
            const char* end = t;
            if (kind == 'i' && *end == '-') ++end;
            const char* digits = end;
            while (IsDigit(*end) || (kind == 'f' && *end == '.')) ++end;
            if (end == digits) return false;
            parts.emplace_back(t, end);
            t = end;
            continue;
        }
        if (*p != *t) return false;
        ++p;
        ++t;
    }
    return *t == '\0';
}

bool IsPattern(const char* english) {
    for (const char* c = english; *c; ++c) {
        if (c[0] == '%' && (c[1] == 's' || c[1] == 'i' || c[1] == 'f')) return true;
    }
    return false;
}

// The translation with the parts put in where its placeholders are, in order.
// A number's decimal point in the language's own form: a comma in most European languages.
char DecimalMark(const std::string& code) {
    for (const char* comma : {"de", "fr", "es", "it", "pt-BR", "pl", "ru"})
        if (code == comma) return ',';
    return '.';
}

// The translation with the parts put in; the decimal point of a %f becomes decimal.
std::string Fill(const char* text, const std::vector<std::string>& parts, char decimal) {
    std::string out;
    size_t next = 0;
    for (const char* c = text; *c; ++c) {
        if (c[0] == '%' && (c[1] == 's' || c[1] == 'i' || c[1] == 'f') && next < parts.size()) {
            std::string part = parts[next++];
            if (c[1] == 'f')
                for (char& d : part)
                    if (d == '.') d = decimal;
            out += part;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

}   // namespace

const std::vector<std::string>& PlayerLanguages() {
    static const std::vector<std::string> codes = {"en", "de", "fr", "es",    "it", "pt-BR",
                                                   "pl", "ru", "ja", "zh-CN", "ko"};
    return codes;
}

std::string MatchPlayerLanguage(const std::string& tag) {
    // "de_DE.UTF-8@euro" and "de-DE" alike: the language, then the region or script.
    std::string t = Lower(tag.substr(0, tag.find_first_of(".@")));
    for (char& c : t) {
        if (c == '_') c = '-';
    }
    const std::string language = t.substr(0, t.find('-'));
    const std::string rest = t.size() > language.size() ? t.substr(language.size() + 1) : std::string();
    if (language == "zh") {
        // Simplified unless the tag says traditional, by script or by region.
        if (rest.rfind("hant", 0) == 0 || rest == "tw" || rest == "hk" || rest == "mo") return std::string();
        return "zh-CN";
    }
    // Portuguese of Portugal reads Brazilian Portuguese far better than English.
    if (language == "pt") return "pt-BR";
    for (const std::string& code : PlayerLanguages()) {
        if (code == language) return code;
    }
    return std::string();
}

void SetPlayerLanguage(const std::string& code) {
    const std::string* chosen = &PlayerLanguages().front();
    for (const std::string& known : PlayerLanguages()) {
        if (known == code) chosen = &known;
    }
    current.store(chosen, std::memory_order_release);
}

const std::string& PlayerLanguage() { return Current(); }

std::string PlayerTextIn(const std::string& code, const std::string& english) {
    const std::vector<PlayerTextEntry>* table = PlayerTextTableOf(code);
    if (!table || english.empty()) return english;
    for (const PlayerTextEntry& entry : *table) {
        if (english == entry.english) return entry.text;
    }
    std::vector<std::string> parts;
    for (const PlayerTextEntry& entry : *table) {
        if (!IsPattern(entry.english)) continue;
        parts.clear();
        if (Match(entry.english, english.c_str(), parts)) return Fill(entry.text, parts, DecimalMark(code));
    }
    return english;
}

std::string PlayerText(const std::string& english) { return PlayerTextIn(Current(), english); }

const std::vector<const char*>& PlayerTextKeys() { return PlayerTextEnglish(); }

const std::vector<PlayerTextEntry>* PlayerTextTable(const std::string& code) { return PlayerTextTableOf(code); }
