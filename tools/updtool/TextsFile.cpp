// The studio's texts file: names and descriptions per language, by update id, for catalog, entry, pack and lint.
#include "tools/updtool/UpdTool.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "catalog/CatalogSyntax.h"
#include "platform/PlainText.h"
#include "platform/PlayerTexts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The languages a player can get a catalog text in: every table but English, whose players read
// name: and desc:.
std::string ShippedLanguages() {
    std::string list;
    for (const std::string& code : PlayerLanguages())
        if (code != "en") list += (list.empty() ? "" : ", ") + code;
    return list;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class TextsReader {
public:
    explicit TextsReader(TextsFile& texts) : texts(texts) {}

    void Line(int number, const std::string& text) {
        lineNumber = number;
        MoxStr line(text);
        MoxStrCursor cursor(line);
        CatalogToken keyword = CatalogKeyword(cursor);
        if (keyword.IsEmpty() || keyword.Is(";")) return;
        std::string base, code;
        if (CatalogLanguageKey(keyword, "name", code))
            base = "name";
        else if (CatalogLanguageKey(keyword, "desc", code))
            base = "desc";
        const bool translated = !base.empty();
        if (static_cast<int>(text.size()) > CATALOG_LINE_LIMIT && (translated || inEntry))
            Problem("the line is longer than a catalog line (" + std::to_string(CATALOG_LINE_LIMIT) +
                    " characters): the reader would cut it");
        if (keyword.Is("{")) {
            if (inEntry) Problem("a { inside an entry: entries do not nest (is the } of the entry before missing?)");
            End();
            inEntry = true;
            openLine = number;
            return;
        }
        if (!inEntry) {
            if (translated) Problem(keyword.Str() + " stands outside an entry: it belongs to no update");
            return;
        }
        if (keyword.Is("}")) {
            End();
            return;
        }
        if (keyword.Is("ID:")) {
            CatalogToken number = CatalogNumberToken(cursor);
            int value = -1;
            if (!TextToInt(number.text, number.length, value) || value < 0)
                Problem("the ID \"" + number.Str() + "\" is no update's id");
            else
                id = value;
            return;
        }
        if (translated) {
            Text(base, code, cursor, text);
            return;
        }
        // A catalog serves as a texts file: its other keys are no texts, and are passed over.
        if (!CatalogKnownKey(keyword))
            Problem("unknown key \"" + keyword.Str() + "\" (name.LANG: or desc.LANG: meant?): the line is ignored");
    }

    void End() {
        if (inEntry && id < 0 && !pending.empty())
            texts.problems.push_back({openLine, -1, "the entry has no ID: its texts belong to no update"});
        if (inEntry && id >= 0)
            for (TranslatedText& text : pending) MergeText(texts.byId[id], std::move(text));
        for (TextsProblem& problem : entryProblems) {
            problem.id = id;
            texts.problems.push_back(std::move(problem));
        }
        pending.clear();
        entryProblems.clear();
        inEntry = false;
        id = -1;
    }

private:
    void Problem(const std::string& text) {
        (inEntry ? entryProblems : texts.problems).push_back({lineNumber, -1, text});
    }

    void Text(const std::string& base, const std::string& code, MoxStrCursor& cursor, const std::string& line) {
        CatalogToken token = CatalogTextToken(cursor);
        const std::string raw = token.Str(), value = UnquotedText(token.text, token.length);
        const std::string language = MatchPlayerLanguage(code);
        const std::string key = base + "." + code + ":";
        if (language.empty() || language == "en")
            Problem("no player sees the " + key + " text: the updater ships " + ShippedLanguages() +
                    (language == "en" ? " (English players read " + base + ":)" : ""));
        const size_t quotes = static_cast<size_t>(std::count(raw.begin(), raw.end(), '"'));
        MoxStr rest = cursor.Rest();
        rest.Trim();
        if (quotes == 1)
            Problem("the " + key + " text has no closing double quote: players see an empty text");
        else if (value.empty())
            Problem("the " + key + " text is empty: players see an empty " + (base == "name" ? "name" : "description"));
        else if (quotes == 0 && !rest.IsEmpty() && rest.GetAt(0) != ';')
            Problem("the " + key + " text has no double quotes: the reader reads \"" + value + "\" and ignores \"" +
                    rest.Str() + "\"");
        if (!IsValidUtf8(value))
            Problem("the " + key + " text is not valid UTF-8: players see it in their system's code page");
        TranslatedText text;
        text.line = lineNumber;
        text.key = base + "." + (language.empty() ? Lower(code) : language);
        text.text = line.substr(line.find_first_not_of(" \t"));
        pending.push_back(std::move(text));
    }

    TextsFile& texts;
    std::vector<TranslatedText> pending;
    std::vector<TextsProblem> entryProblems;
    bool inEntry = false;
    int32_t id = -1;
    int openLine = 0, lineNumber = 0;
};

}   // namespace

void MergeText(std::vector<TranslatedText>& texts, TranslatedText text) {
    // One text per key: a later one takes the earlier one's place, as the reader keeps the later.
    for (TranslatedText& had : texts)
        if (had.key == text.key) {
            had = std::move(text);
            return;
        }
    texts.push_back(std::move(text));
}

bool ReadTextsFile(const std::string& path, TextsFile& texts) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::ostringstream whole;
    whole << in.rdbuf();
    if (in.bad()) return false;
    const std::string bytes = whole.str();
    // Saved as editors save: UTF-8 with or without a mark, or UTF-16 with one.
    size_t markLength = 0;
    const CatalogEncoding encoding = CatalogEncodingOf(bytes.data(), bytes.size(), markLength);
    std::string text;
    if (encoding == CatalogEncoding::Utf16Le || encoding == CatalogEncoding::Utf16Be)
        CatalogUtf16ToUtf8(bytes.data() + markLength, bytes.size() - markLength, encoding == CatalogEncoding::Utf16Be,
                           text);
    else
        text = bytes.substr(markLength);
    TextsReader reader(texts);
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        reader.Line(++number, text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    reader.End();
    std::stable_sort(texts.problems.begin(), texts.problems.end(),
                     [](const TextsProblem& a, const TextsProblem& b) { return a.line < b.line; });
    return true;
}

std::vector<std::string> TextLines(const std::vector<TranslatedText>& texts) {
    std::vector<std::string> lines;
    for (const TranslatedText& text : texts) lines.push_back(text.text);
    return lines;
}

std::vector<std::string> UpdateTexts(const std::string& path, int32_t id, std::vector<std::string>& languages,
                                     std::vector<std::string>* lines) {
    TextsFile texts;
    if (!ReadTextsFile(path, texts)) return {"cannot read the texts file " + path};
    std::vector<std::string> problems;
    for (const TextsProblem& problem : texts.problems)
        if (problem.id == id) problems.push_back(path + ":" + std::to_string(problem.line) + ": " + problem.text);
    auto found = texts.byId.find(id);
    if (found == texts.byId.end()) return problems;
    for (const TranslatedText& text : found->second) {
        const std::string language = text.key.substr(5);
        if (std::find(languages.begin(), languages.end(), language) == languages.end()) languages.push_back(language);
    }
    if (lines) {
        // After desc:, where catalog puts them.
        const std::vector<std::string> added = TextLines(found->second);
        lines->insert(lines->begin() + std::min<size_t>(4, lines->size()), added.begin(), added.end());
    }
    return problems;
}
