// The dialog's face on Linux: fontconfig's choice for the language, checked against its charset.
#include "ui/toolkit/FontFace.h"

#include "platform/EventLog.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <set>

namespace {

// fontconfig's name of a language of ours ("pt-BR" is its "pt", "zh-CN" its "zh-cn").
std::string FontconfigLanguage(const std::string& language) {
    if (language == "pt-BR") return "pt";
    std::string lang = language;
    for (char& c : lang)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lang;
}

std::set<FcChar32> CharactersOf(const std::string& texts) {
    std::set<FcChar32> chars;
    const auto* p = reinterpret_cast<const FcChar8*>(texts.data());
    int left = static_cast<int>(texts.size());
    while (left > 0) {
        FcChar32 c = 0;
        const int n = FcUtf8ToUcs4(p, &c, left);
        if (n <= 0) {   // not UTF-8: a byte of the code page, which no face is asked for
            ++p;
            --left;
            continue;
        }
        if (c >= 0x20) chars.insert(c);
        p += n;
        left -= n;
    }
    return chars;
}

size_t Covered(FcPattern* font, const std::set<FcChar32>& chars, FcChar32* missing) {
    FcCharSet* set = nullptr;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &set) != FcResultMatch) return 0;
    size_t n = 0;
    for (FcChar32 c : chars) {
        if (FcCharSetHasChar(set, c))
            ++n;
        else if (missing && !*missing)
            *missing = c;
    }
    return n;
}

std::string FamilyOf(FcPattern* font) {
    FcChar8* family = nullptr;
    return FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch ? reinterpret_cast<char*>(family)
                                                                            : std::string();
}

std::string CodePoint(FcChar32 c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

// The pattern with the config's and the defaults' substitutions, as Xft opens it.
FcPattern* Prepared(const std::string& pattern, const std::string& lang) {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!p) return nullptr;
    if (!lang.empty()) FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    return p;
}

}   // namespace

std::string FaceCovering(const std::string& usual, const std::string& language, const std::string& texts) {
    const std::set<FcChar32> chars = CharactersOf(texts);
    if (!FcInit()) return usual;
    // The usual face first, as FLTK opens it without a language: what every run drew before.
    size_t best = 0;
    FcChar32 missing = 0;
    if (FcPattern* p = Prepared(usual, std::string())) {
        FcResult result;
        if (FcPattern* match = FcFontMatch(nullptr, p, &result)) {
            best = Covered(match, chars, &missing);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(p);
    }
    if (best == chars.size()) return usual;
    const std::string usualMissing = CodePoint(missing);
    // Then the faces in fontconfig's order for the language: its preferred one, then the rest.
    std::string face = usual;
    FcPattern* p = Prepared(usual, FontconfigLanguage(language));
    FcResult result;
    FcFontSet* sorted = p ? FcFontSort(nullptr, p, FcFalse, nullptr, &result) : nullptr;
    for (int i = 0; sorted && i < sorted->nfont && best < chars.size(); ++i) {
        const size_t n = Covered(sorted->fonts[i], chars, nullptr);
        const std::string family = FamilyOf(sorted->fonts[i]);
        if (n > best && !family.empty()) {
            best = n;
            face = family;
        }
    }
    if (sorted) FcFontSetDestroy(sorted);
    if (p) FcPatternDestroy(p);
    if (best == chars.size()) {
        LogEvent("dialog font: " + face + " for " + language + " (" + usual + " has no " + usualMissing + ")");
    } else {
        LogEvent("dialog font: no installed face has every character of " + language + "; " + face + " lacks " +
                 std::to_string(chars.size() - best) + " of them");
    }
    return face;
}
