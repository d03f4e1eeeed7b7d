// The dialog's face on Windows: the usual one when it has the language's glyphs, else a face that
// has them, by GDI's Unicode ranges of each installed face.
#include "ui/toolkit/FontFace.h"

#include "platform/EventLog.h"
#include "platform/WideText.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The mark of the language's region in the names of faces made in one set for several scripts
// ("Noto Sans CJK JP"), whose shapes follow that region's rules.
const wchar_t* RegionMark(const std::string& language) {
    if (language == "ja") return L" JP";
    if (language == "ko") return L" KR";
    if (language == "zh-CN") return L" SC";
    return nullptr;
}

// The faces Windows ships for the script, those made for user interfaces first.
std::vector<std::wstring> PreferredFaces(const std::string& language) {
    if (language == "ja") return {L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic", L"Meiryo", L"Yu Gothic"};
    if (language == "ko") return {L"Malgun Gothic", L"Gulim"};
    if (language == "zh-CN") return {L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun"};
    return {};
}

// The character set that GDI lists the faces of the script under.
BYTE CharsetOf(const std::string& language) {
    if (language == "ja") return SHIFTJIS_CHARSET;
    if (language == "ko") return HANGUL_CHARSET;
    if (language == "zh-CN") return GB2312_CHARSET;
    if (language == "ru") return RUSSIAN_CHARSET;
    if (language == "pl") return EASTEUROPE_CHARSET;
    return ANSI_CHARSET;
}

struct Candidate {
    std::wstring face;
    bool script = false;   // listed under the script's character set
    bool region = false;   // named for the language's region
    bool serif = false;
};

int CALLBACK AddFace(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
    auto& list = *reinterpret_cast<std::pair<std::vector<Candidate>*, BYTE>*>(data);
    const std::wstring face = font->lfFaceName;
    if (face.empty() || face[0] == L'@') return 1;   // '@': the same face set for vertical text
    auto it = std::find_if(list.first->begin(), list.first->end(),
                           [&](const Candidate& c) { return !lstrcmpiW(c.face.c_str(), face.c_str()); });
    if (it == list.first->end()) it = list.first->insert(list.first->end(), Candidate{face});
    if (font->lfCharSet == list.second) it->script = true;
    if ((font->lfPitchAndFamily & 0xF0) == FF_ROMAN) it->serif = true;
    return 1;
}

// How many of `chars` the face has glyphs for; 0 when GDI gives another face for the name.
size_t Covered(HDC dc, const std::wstring& face, const std::vector<WCHAR>& chars, bool exact,
               WCHAR* missing = nullptr) {
    LOGFONTW lf = {};
    lf.lfHeight = -12;
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    HFONT font = CreateFontIndirectW(&lf);
    if (!font) return 0;
    HGDIOBJ before = SelectObject(dc, font);
    size_t n = 0;
    WCHAR got[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, got);
    std::vector<BYTE> buffer(GetFontUnicodeRanges(dc, nullptr));
    auto* set = reinterpret_cast<GLYPHSET*>(buffer.data());
    if ((!exact || !lstrcmpiW(got, face.c_str())) && buffer.size() >= sizeof(GLYPHSET) &&
        GetFontUnicodeRanges(dc, set)) {
        for (WCHAR c : chars) {
            bool has = false;
            for (DWORD r = 0; r < set->cRanges && !has; ++r)
                has = c >= set->ranges[r].wcLow && c < set->ranges[r].wcLow + set->ranges[r].cGlyphs;
            if (has)
                ++n;
            else if (missing && !*missing)
                *missing = c;
        }
    }
    SelectObject(dc, before);
    DeleteObject(font);
    return n;
}

std::string CodePoint(WCHAR c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

}   // namespace

std::string FaceCovering(const std::string& usual, const std::string& language, const std::string& texts) {
    std::vector<WCHAR> chars;
    for (wchar_t c : WideText(texts))
        if (c >= 0x20 && (c < 0xD800 || c > 0xDFFF)) chars.push_back(c);   // no face is asked for a surrogate
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());

    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return usual;
    WCHAR missing = 0;
    // The usual face may be a substitute's name ("MS Shell Dlg 2"): whatever GDI gives for it.
    size_t best = Covered(dc, WideText(usual), chars, false, &missing);
    std::wstring face = WideText(usual);
    if (best < chars.size()) {
        // The faces Windows has for the script, then every installed face: those listed under the
        // script's character set first, then those named for the language's region, sans-serif
        // before serif.
        std::vector<Candidate> faces;
        std::pair<std::vector<Candidate>*, BYTE> list{&faces, CharsetOf(language)};
        LOGFONTW all = {};
        all.lfCharSet = DEFAULT_CHARSET;
        EnumFontFamiliesExW(dc, &all, AddFace, reinterpret_cast<LPARAM>(&list), 0);
        if (const wchar_t* mark = RegionMark(language))
            for (Candidate& c : faces) c.region = c.face.find(mark) != std::wstring::npos;
        std::stable_sort(faces.begin(), faces.end(), [](const Candidate& a, const Candidate& b) {
            if (a.script != b.script) return a.script;
            if (a.region != b.region) return a.region;
            return !a.serif && b.serif;
        });
        std::vector<std::wstring> order = PreferredFaces(language);
        for (const Candidate& c : faces) order.push_back(c.face);
        for (const std::wstring& candidate : order) {
            const size_t n = Covered(dc, candidate, chars, true);
            if (n > best) {
                best = n;
                face = candidate;
            }
            if (best == chars.size()) break;
        }
        if (best == chars.size())
            LogEvent("dialog font: " + Utf8Text(face) + " for " + language + " (" + usual + " has no " +
                     CodePoint(missing) + ")");
        else
            LogEvent("dialog font: no installed face has every character of " + language + "; " + Utf8Text(face) +
                     " lacks " + std::to_string(chars.size() - best) + " of them");
    }
    DeleteDC(dc);
    return Utf8Text(face);
}
