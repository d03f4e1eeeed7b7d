// updtool lint: what the catalog reader would drop or read otherwise than the publisher meant.
#include "tools/updtool/UpdTool.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "catalog/Catalog.h"
#include "catalog/CatalogSyntax.h"
#include "crypto/Sha256.h"
#include "crypto/SignedCatalog.h"
#include "platform/PlainText.h"
#include "platform/PlayerTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// One catalog entry as the reader sees it, with the lines it came from.
struct LintEntry {
    int line = 0;   // of its "{"
    int id = -1;
    // 0 means that no readable ID: has been seen. EndEntry tests this and not id, because -1 can
    // also be written in the catalog and gets a different finding.
    int idLine = 0;
    // bytes stays text as the catalog has it; CheckPackages compares it with the decimal form of
    // the package's size.
    std::string name, url, sizeText, sha256, bytes;
    // Set even when the value is malformed, so a broken digest is reported once and not a second
    // time as missing.
    bool hasSha256 = false, hasBytes = false;
    std::vector<int32_t> requires;
    // The first deps: line of the entry, though requires collects the ids of all its deps: lines.
    // Findings about requirements point here.
    int depsLine = 0;
    // Keyed by the patch key, with the last value if a key is repeated. Values with a problem are
    // kept too.
    std::map<std::string, std::string> patchKeys;
};

struct Finding {
    // 0 stands for the catalog as a whole: such findings are printed without a line number and
    // sort before the others.
    int line;
    std::string text;
    bool warning = false;   // reported, yet the catalog passes
};

// Counts the letters to insert, drop or replace to turn a into b, upper and lower case being the
// same. Instead of a whole table it keeps one row, which is overwritten from left to right for
// each letter of a.
int EditDistance(const std::string& a, const std::string& b) {
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the value above and to the left, which the row itself has already lost when it is
        // needed. For "ulr" against "url" the r and l are swapped: diagonal is 1 there, from "ul"
        // against "ur", and the swap adds nothing, so the distance is 1.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            int up = row[j];
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            // Two letters swapped ("ulr") count as one slip.
            if (!same && i > 1 && j > 1 &&
                std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 2])) &&
                std::tolower(static_cast<unsigned char>(a[i - 2])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1])))
                row[j] = std::min(row[j], diagonal);
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Null for a word that is no key. The lint asks the catalog syntax for this and keeps no list of
// its own that could drift from it.
const char* KnownKey(const MoxStr& keyword) {
    CatalogToken token;
    token.text = keyword.CStr();
    token.length = keyword.Length();
    return CatalogKnownKey(token);
}

// A keyword with its value run together ("ID:10"), when its part up to the first colon is a key.
const char* RunTogetherKey(const MoxStr& keyword) {
    // In "ID:10" the colon is at 2, so the first three characters, "ID:", are looked up. A keyword
    // that ends in its first colon has no value run into it and gives null.
    int colon = keyword.Find(":", 0, true);
    if (colon < 0 || colon + 1 >= keyword.Length()) return nullptr;
    return KnownKey(keyword.Left(colon + 1));
}

// Null when no key is near enough. The missing colon is added first so that it does not count as a
// slip: "ulr" is compared as "ulr:" and lies one slip from "url:".
const char* NearestKey(const std::string& keyword) {
    std::string word = keyword;
    if (!word.empty() && word.back() != ':') word += ':';
    const char* best = nullptr;
    // Starting at 3 with a strict comparison accepts at most two slips. Among keys equally near,
    // the one listed first wins.
    int bestDistance = 3;
    for (int i = 0; CATALOG_KEYS[i]; ++i) {
        int distance = EditDistance(word, CATALOG_KEYS[i]);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = CATALOG_KEYS[i];
        }
    }
    return best;
}

// Long values are cut in findings: the line number finds the rest.
std::string Cut(const std::string& text) { return text.size() > 60 ? text.substr(0, 57) + "..." : text; }
std::string Quoted(const std::string& text) { return "\"" + Cut(text) + "\""; }

// What is left of a line after its value: nothing, a comment, or text the reader ignores.
bool OnlyCommentLeft(MoxStr rest) {
    rest.Trim();
    return rest.IsEmpty() || rest.GetAt(0) == ';';
}

// Follows the reader with two states: outside an entry, where only a { matters, and inside one,
// where lines go to KeyLine until a } closes it. Entries the reader would keep collect in entries
// for the checks that follow. Counters and entries are not reset, so one object serves for one
// Read.
class CatalogLint {
public:
    // Findings go into the caller's list, held by reference, so the list must live as long as the
    // lint. Other checks add to the same list afterwards.
    explicit CatalogLint(std::vector<Finding>& findings) : findings(findings) {}

    // Reads the bytes as the catalog reader does, line piece by line piece: UTF-16 as the UTF-8
    // it stands for, CR LF and a CR alone as line ends.
    void Read(const std::string& bytes) {
        size_t markLength = 0;
        const CatalogEncoding encoding = CatalogEncodingOf(bytes.data(), bytes.size(), markLength);
        std::string utf8;
        // Offsets in utf8 at which a replacement character was put. They are turned into line
        // numbers only after WithLineFeeds has moved them to match its text.
        std::vector<size_t> replacedAt;
        if (encoding == CatalogEncoding::Utf16Le || encoding == CatalogEncoding::Utf16Be) {
            CatalogUtf16ToUtf8(bytes.data() + markLength, bytes.size() - markLength,
                               encoding == CatalogEncoding::Utf16Be, utf8, &replacedAt);
            Add(1, std::string("the catalog is ") + CatalogEncodingName(encoding) +
                           " (it starts with its byte-order mark): this updater reads it, older ones find no "
                           "entry in it");
        } else {
            utf8 = bytes.substr(markLength);
        }
        if (encoding == CatalogEncoding::Utf8Mark)
            Add(1,
                "the catalog starts with a UTF-8 byte-order mark: this updater skips it, older ones read it "
                "into line 1 and drop an entry that starts there");
        // Comes before the line table: the call also moves the offsets in replacedAt and notes the
        // first lone CR, both of which are looked up in that table below.
        const std::string text = WithLineFeeds(utf8, replacedAt);
        std::vector<size_t> lineStarts = {0};
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') lineStarts.push_back(i + 1);
        auto lineAt = [&lineStarts](size_t offset) {
            return static_cast<int>(std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) -
                                    lineStarts.begin());
        };
        for (size_t at : replacedAt)
            Add(lineAt(at), "a UTF-16 surrogate without its other half is no character: the reader reads U+FFFD");
        // One less than the stored value is the offset of the line end itself, which belongs to
        // the line it closes. Only the first such line is reported.
        if (firstCarriageReturnOnly)
            Add(lineAt(firstCarriageReturnOnly - 1),
                "the line ends in a CR alone: this updater reads it as a line end, older ones run the lines "
                "together");
        std::istringstream in(text);
        // Null while outside an entry; otherwise it points at current, which is used again for the
        // next entry.
        LintEntry* entry = nullptr;
        LintEntry current;
        MoxStr line;
        while (in.good()) {
            // Taken before the read, because ReadLine may stop inside an overlong line. The start
            // of the piece is what tells such a piece from a true line.
            std::streamoff start = in.tellg();
            line.ReadLine(in);
            // A last line end is followed by no further line: a read that fails with nothing in
            // hand ends the loop without a finding.
            if (!in && line.IsEmpty()) break;
            if (start < 0) start = static_cast<std::streamoff>(text.size());
            lineNumber = static_cast<int>(
                    std::upper_bound(lineStarts.begin(), lineStarts.end(), static_cast<size_t>(start)) -
                    lineStarts.begin());
            // The piece starts inside a line. If that line begins at offset 100 and the piece at
            // 140, the finding says from character 41 on. A very long line gets one finding for
            // each further piece.
            if (lineStarts[lineNumber - 1] != static_cast<size_t>(start))
                Add(lineNumber, "the line is longer than " + std::to_string(CATALOG_LINE_LIMIT) +
                                        " characters: the reader reads its characters from " +
                                        std::to_string(static_cast<size_t>(start) - lineStarts[lineNumber - 1] + 1) +
                                        " on as a line of their own");
            MoxStrCursor cursor(line);
            MoxStr keyword(CatalogKeyword(cursor).Str());
            if (!entry) {
                OutsideEntry(keyword, cursor.Rest(), current, entry);
                continue;
            }
            if (keyword.IsEmpty() || keyword == ";") continue;
            // Closes the entry only as a keyword of its own. The rest of such a line is not looked
            // at.
            if (keyword == "}") {
                EndEntry(*entry);
                entry = nullptr;
                continue;
            }
            KeyLine(keyword, cursor, *entry);
        }
        // The unclosed entry goes through EndEntry like the others, so it can still be kept and
        // have its requirements and package checked.
        if (entry) {
            Add(entry->line, "the entry has no closing }: it ends at the end of the file");
            EndEntry(*entry);
        }
        if (entries.empty())
            Add(0, "the catalog has no entry at all (an entry starts with a line holding only {); it reads as " +
                           EncodingFound(bytes, encoding) + " with " + LineEndsFound() + " line ends");
        // Runs after the last line, since an entry may require one that stands further down.
        Requirements();
    }

    std::vector<LintEntry> entries;   // the ones the reader keeps, in file order

private:
    void Add(int line, const std::string& text) { findings.push_back({line, text}); }

    // The text with every line end an LF, as the reader cuts its lines; the line ends it had are
    // counted, and the offsets of replacements follow the shortened text.
    std::string WithLineFeeds(const std::string& text, std::vector<size_t>& offsets) {
        std::string out;
        out.reserve(text.size());
        // Index of the next offset to move. It only goes forward, so the offsets have to come in
        // ascending order. In "a\r\nb" the b moves from 3 to 2, because the CR is left out.
        size_t next = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            while (next < offsets.size() && offsets[next] == i) offsets[next++] = out.size();
            if (text[i] != '\r') {
                if (text[i] == '\n') ++lineFeeds;
                out.push_back(text[i]);
            } else if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++carriageReturnLineFeeds;
            } else {
                ++carriageReturns;
                out.push_back('\n');
                // Taken after the line end is appended, so it is at least 1 even when the CR is
                // the very first character, and 0 is free to mean none.
                if (!firstCarriageReturnOnly) firstCarriageReturnOnly = out.size();
            }
        }
        return out;
    }

    std::string LineEndsFound() const {
        const int kinds = (lineFeeds > 0) + (carriageReturnLineFeeds > 0) + (carriageReturns > 0);
        if (kinds == 0) return "no";
        if (kinds > 1) return "mixed (LF, CR LF, CR)";
        return lineFeeds ? "LF" : carriageReturnLineFeeds ? "CR LF" : "CR";
    }

    // What the bytes look like: UTF-16 without a mark shows as a zero byte beside most letters.
    static std::string EncodingFound(const std::string& bytes, CatalogEncoding encoding) {
        // An encoding told by a mark is simply named; the guessing below is for bytes without one.
        if (encoding != CatalogEncoding::Utf8) return CatalogEncodingName(encoding);
        // Which half holds the zeros tells the byte order: the letters "ID" as 49 00 44 00 have
        // two zeros at odd places, more than a quarter of four bytes, so they count as
        // little-endian. This comes before the UTF-8 test, because plain ASCII letters in UTF-16
        // are also valid UTF-8 bytes.
        size_t evenZeros = 0, oddZeros = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == 0) ++(i % 2 ? oddZeros : evenZeros);
        if (bytes.size() >= 2 && oddZeros > bytes.size() / 4)
            return "UTF-16 LE without a byte-order mark (save it as UTF-8, or as UTF-16 with one)";
        if (bytes.size() >= 2 && evenZeros > bytes.size() / 4)
            return "UTF-16 BE without a byte-order mark (save it as UTF-8, or as UTF-16 with one)";
        if (!IsValidUtf8(bytes)) return "no UTF-8 (a code page of its own?)";
        return "UTF-8";
    }

    size_t lineFeeds = 0, carriageReturnLineFeeds = 0, carriageReturns = 0;
    size_t firstCarriageReturnOnly = 0;   // the offset after its LF in the text read, 0: none

    // Changes the state for Read: setting entry to current opens an entry. Words that resemble
    // neither a brace nor a key pass without a finding, so free text may stand between entries.
    void OutsideEntry(const MoxStr& keyword, const MoxStr& rest, LintEntry& current, LintEntry*& entry) {
        if (keyword.IsEmpty() || keyword == ";") return;
        if (keyword == "{") {
            // Starts afresh, so that no id, digest or requirement of the entry before carries over
            // into this one.
            current = LintEntry();
            current.line = lineNumber;
            entry = &current;
            if (!OnlyCommentLeft(rest)) {
                MoxStr text = rest;
                text.Trim();
                Add(lineNumber,
                    "the reader ignores " + Quoted(text.Str()) + " after {; write each key on a line of its own");
            }
            return;
        }
        const std::string word = keyword.Str();
        // A lone { has been handled above, so a word that starts with { here has something run
        // into it, such as "{ID:".
        if (word[0] == '{' || word == "[" || word == "(" || word == "<")
            Add(lineNumber, Quoted(word) +
                                    " does not start an entry: the reader skips what follows up to a line "
                                    "holding only {");
        else if (KnownKey(keyword) || RunTogetherKey(keyword))
            Add(lineNumber, Quoted(word) + " stands outside an entry: the line is ignored");
        else if (word == "}")
            Add(lineNumber, "a } outside an entry: the line is ignored");
    }

    // Expects the cursor just behind the keyword. The branch for the key takes the value from it,
    // and for most keys what remains goes to RestIgnored.
    void KeyLine(const MoxStr& keyword, MoxStrCursor& line, LintEntry& entry) {
        const std::string word = keyword.Str();
        const char* key = KnownKey(keyword);
        CatalogToken token;
        token.text = keyword.CStr();
        token.length = keyword.Length();
        std::string code;
        // Tried only for words that are no plain key. An unknown language is reported, yet the
        // line still goes to TextKey, so mistakes in its quotes or encoding show up as well.
        if (!key && (CatalogLanguageKey(token, "name", code) || CatalogLanguageKey(token, "desc", code))) {
            if (MatchPlayerLanguage(code).empty())
                Add(lineNumber, "unknown language code " + Quoted(code) + " in " + Quoted(word) +
                                        ": no player sees this text (known: de, fr, es, it, pt-BR, pl, ru, ja, "
                                        "zh-CN, ko)");
            TextKey(word, line, entry);
            return;
        }
        if (!key) {
            UnknownKey(keyword);
            return;
        }
        // The comparisons below use what the key lookup returned, not the word as the line spells
        // it.
        const std::string name = key;
        if (name == "ID:") {
            MoxStr token(CatalogNumberToken(line).Str());
            int value = 0;
            // Leaves before idLine is set. If the entry has no other ID: line, EndEntry will also
            // report it as dropped for having no id.
            if (!TextToInt(token.CStr(), token.Length(), value)) {
                Add(lineNumber, token.IsEmpty()
                                        ? "ID: without a number: the entry keeps no id from it"
                                        : "the ID " + Quoted(token.Str()) + " is not a number: the line is ignored");
                return;
            }
            // Catches a number that is read but written differently, such as 007 for 7.
            if (token.Str() != std::to_string(value))
                Add(lineNumber, "the ID " + Quoted(token.Str()) + " reads as " + std::to_string(value));
            // The later number wins, so the finding has to be made before id and idLine are
            // overwritten.
            if (entry.idLine)
                Add(lineNumber, "a second ID: in the entry replaces " + std::to_string(entry.id) + " (line " +
                                        std::to_string(entry.idLine) + ")");
            entry.id = value;
            entry.idLine = lineNumber;
            RestIgnored(line.Rest(), "ID:");
        } else if (name == "deps:") {
            if (!entry.depsLine) entry.depsLine = lineNumber;
            while (!line.AtEnd()) {
                MoxStr item(CatalogDepsItem(line).Str());
                int value = 0;
                // Separators and empty pieces are passed over silently, so "1, 2" gives just the
                // two ids. The loop ends because each item moves the cursor on.
                if (item.IsEmpty() || item == ",") continue;
                if (!TextToInt(item.CStr(), item.Length(), value))
                    Add(lineNumber, "the deps: item " + Quoted(item.Str()) + " is not a number: it is skipped");
                else {
                    if (item.Str() != std::to_string(value))
                        Add(lineNumber, "the deps: item " + Quoted(item.Str()) + " reads as " + std::to_string(value));
                    entry.requires.push_back(value);
                }
            }
        } else if (name == "sha256:" || name == "bytes:") {
            // A digest may stand in double quotes, which are taken off before the test. A byte
            // count is tested just as written, so quotes there are part of the text.
            CatalogToken value = CatalogNumberToken(line);
            const std::string text = name == "sha256:" ? UnquotedText(value.text, value.length) : value.Str();
            int64_t count = 0;
            bool good = name == "sha256:" ? IsSha256Text(text) : CatalogByteCount(text, count);
            if (!good)
                Add(lineNumber, Quoted(text) + " is no " +
                                        (name == "sha256:" ? "SHA-256 of 64 hex digits" : "byte count") +
                                        ": the update's row shows \"" + BROKEN_DIGEST + "\"");
            (name == "sha256:" ? entry.hasSha256 : entry.hasBytes) = true;
            (name == "sha256:" ? entry.sha256 : entry.bytes) = text;
            RestIgnored(line.Rest(), name);
        } else if (name == "rollout:" || name == "channel:") {
            AudienceKey(name, line);
        } else if (IsPatchKey(name)) {
            // The patch's url is a text and may be quoted; the other patch keys take a single
            // token.
            std::string value = name == "patch:" ? CatalogText(line) : CatalogNumberToken(line).Str();
            std::string problem = PatchKeyProblem(name, value);
            if (!problem.empty()) Add(lineNumber, problem);
            // Stored even after a finding, so CheckPackages can compare it with the patch package.
            // A repeated key replaces its earlier value.
            entry.patchKeys[name] = value;
        } else {
            TextKey(name, line, entry);
        }
    }

    // rollout: takes a whole percentage; channel: a name a player's "Channel" value can match.
    void AudienceKey(const std::string& key, MoxStrCursor& line) {
        if (key == "rollout:") {
            CatalogToken value = CatalogNumberToken(line);
            const std::string text = UnquotedText(value.text, value.length);
            // A negative answer means that the text is no percentage.
            if (CatalogRolloutPercent(text) < 0)
                Add(lineNumber,
                    Quoted(text) + " is no whole percentage from 0 to 100: no player is offered the update");
            else if (text == "0")   // a rollout about to start: worth a word, not a failure
                findings.push_back({lineNumber, "rollout: 0 offers the update to no player yet", true});
            RestIgnored(line.Rest(), key);
            return;
        }
        if (CatalogText(line).empty())
            Add(lineNumber, "channel: without a name: the update is offered on every channel");
    }

    // name:, desc:, url:, size: — the value is one token; only double quotes keep spaces in it.
    void TextKey(const std::string& key, MoxStrCursor& line, LintEntry& entry) {
        // raw keeps the quotes as written and text is what the reader takes; the tests below
        // compare the two views of one token.
        CatalogToken token = CatalogTextToken(line);
        const std::string raw = token.Str(), text = UnquotedText(token.text, token.length);
        MoxStr rest = line.Rest();
        // Covers the texts shown to players: the dot recognises translated keys such as name.de:.
        // Urls and sizes are not tested here.
        if ((key == "name:" || key == "desc:" || key.find('.') != std::string::npos) && !IsValidUtf8(text))
            Add(lineNumber, "the " + key +
                                    " value is not valid UTF-8: players see it in their system's code page, "
                                    "which may not be the one it was written in");
        // The number of quotes picks the finding. One is an opening without an end, two or more
        // are fine if the token starts with one, and none is fine as long as only a comment
        // follows. For name: Big Fix the token is Big, so the finding says that Fix is ignored.
        size_t quotes = static_cast<size_t>(std::count(raw.begin(), raw.end(), '"'));
        if (quotes == 1) {
            Add(lineNumber,
                "the " + key + " value " + Cut(raw) + " has no closing double quote: the reader reads an empty text");
        } else if (quotes >= 2 && raw[0] != '"') {
            Add(lineNumber, "the " + key + " value " + Cut(raw) +
                                    " has text before its opening quote: the reader reads " + Quoted(text));
        } else if (quotes == 0 && !OnlyCommentLeft(rest)) {
            rest.Trim();
            Add(lineNumber, "the " + key + " value has no double quotes: the reader reads " + Quoted(text) +
                                    " and ignores " + Quoted(rest.Str()) + " (a text with spaces needs double quotes)");
            // Emptied so that RestIgnored below does not report the same words a second time.
            rest.Empty();
        }
        RestIgnored(rest, key);
        // Only the values that later checks need are kept; descriptions and translations are
        // checked above and then let go. A repeated key leaves its last value.
        if (key == "name:") entry.name = text;
        if (key == "url:") entry.url = text;
        if (key == "size:") entry.sizeText = text;
    }

    // Text after a key's value is ignored; a "}" there does not end the entry.
    void RestIgnored(MoxStr rest, const std::string& key) {
        if (OnlyCommentLeft(rest)) return;
        rest.Trim();
        // A brace here probably was meant to close the entry, and the lines after it would still
        // be read as part of it, so it gets a finding of its own.
        if (rest.Find("}", 0, true) >= 0)
            Add(lineNumber, "a } after the " + key + " value does not end the entry; write it on a line of its own");
        else
            Add(lineNumber, "the reader ignores " + Quoted(rest.Str()) + " after the " + key + " value");
    }

    // Goes from the surest explanation to the loosest: a nested {, then a key with its value run
    // in, then a key spelled nearly the same.
    void UnknownKey(const MoxStr& keyword) {
        const std::string word = keyword.Str();
        if (keyword == "{") {
            Add(lineNumber, "a { inside an entry: entries do not nest (is the } of the entry before missing?)");
            return;
        }
        if (const char* key = RunTogetherKey(keyword)) {
            // The suggestion is the key, a space and what followed it: for "ID:10" three
            // characters are cut off, which leaves "ID: 10".
            Add(lineNumber, Quoted(word) + " runs the keyword into its value: write " +
                                    Quoted(std::string(key) + " " + word.substr(std::string(key).size())) +
                                    "; the line is ignored");
            return;
        }
        const char* nearest = NearestKey(word);
        Add(lineNumber, "unknown key " + Quoted(word) + (nearest ? std::string(" (") + nearest + " meant?)" : "") +
                                ": the line is ignored");
    }

    // Decides whether the reader would keep the entry. A dropped one gets one finding and returns
    // before push_back, so it provides nothing to the requirements and its package is not
    // compared.
    void EndEntry(LintEntry& entry) {
        const std::string where = "the entry";
        if (!entry.idLine) {
            Add(entry.line, where + " is dropped: it has no ID:");
            return;
        }
        if (entry.id < 0) {
            Add(entry.line, where + " is dropped: its id " + std::to_string(entry.id) + " is negative");
            return;
        }
        // Looks only at entries already kept, so the first entry of an id wins and a dropped one
        // does not block its id for those below. It also makes the ids in entries unique.
        for (const LintEntry& kept : entries) {
            if (kept.id == entry.id) {
                Add(entry.line, where + " is dropped: id " + std::to_string(entry.id) +
                                        " is taken by the entry of line " + std::to_string(kept.line));
                return;
            }
        }
        // A url without a file name and a missing digest are findings, but they do not drop the
        // entry.
        if (!IsUsableUrlName(entry.url))
            Add(entry.line,
                where + " (id " + std::to_string(entry.id) +
                        ") has no file name in its url: its row shows \"Couldn't strip filename from URL\"");
        if (!entry.hasSha256) Add(entry.line, where + " (id " + std::to_string(entry.id) + ") has no sha256:");
        // Stored by value, which is why Read can use the same LintEntry again for the next entry.
        entries.push_back(entry);
    }

    // The two dot names are refused because they stand for folders and not for a file to save.
    static bool IsUsableUrlName(const std::string& url) {
        MoxStr name = FileNamePart(MoxStr(url));
        return !name.IsEmpty() && name.Str() != "." && name.Str() != "..";
    }

    // Entries have unique ids by now, so the maps lose none. byId points into entries, which must
    // not grow while these pointers are in use.
    void Requirements() {
        std::map<int32_t, std::vector<int32_t>> requires;
        std::map<int32_t, const LintEntry*> byId;
        for (const LintEntry& entry : entries) {
            requires[entry.id] = entry.requires;
            byId[entry.id] = &entry;
        }
        for (const LintEntry& entry : entries)
            for (int32_t required : entry.requires)
                if (!byId.count(required))
                    Add(entry.depsLine, "update " + std::to_string(entry.id) + " requires " + std::to_string(required) +
                                                ", which no entry provides (unless it is installed already)");
        std::vector<int32_t> order, onCycle, blocked;
        // Only ids on a cycle itself are reported. An entry on a cycle has requirements, so its
        // depsLine is a real line and not 0.
        OrderByRequirements(requires, order, onCycle, blocked);
        for (int32_t id : onCycle)
            Add(byId[id]->depsLine,
                "update " + std::to_string(id) + " lies on a cycle of requirements: it can never be selected");
    }

    std::vector<Finding>& findings;
    // The line Read is working on, set before a line is handed to the methods above. EndEntry uses
    // the entry's own line instead, since its findings concern the whole entry.
    int lineNumber = 0;
};

// The package that an entry's url names: the one whose path in the folder ends the url's path.
const FoundPackage* PackageForUrl(const std::string& url, const std::vector<FoundPackage>& packages) {
    std::string path = url;
    // Cut before decoding, so that a ? or # belonging to the file name, written as %3F or %23, is
    // not taken for the start of a query.
    size_t query = path.find_first_of("?#");
    if (query != std::string::npos) path.erase(query);
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        // Both digits are tested first, because stoi would throw on text that is no number. %20
        // becomes 32, a space; a % without two hex digits stays as it is.
        if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // Only a backslash written plainly turns into a slash; one written as %5C has been
            // decoded above and remains.
            decoded += path[i] == '\\' ? '/' : path[i];
        }
    }
    const FoundPackage* best = nullptr;
    for (const FoundPackage& package : packages) {
        const std::string& relative = package.relative;
        // The size is compared first, since the subtraction after it would wrap around for a path
        // shorter than the package's.
        if (decoded.size() < relative.size() ||
            decoded.compare(decoded.size() - relative.size(), relative.size(), relative) != 0)
            continue;
        // The match has to start at a folder boundary: fix.upd does not fit a path ending in
        // hotfix.upd, whose character before the match is a t.
        if (decoded.size() > relative.size() && decoded[decoded.size() - relative.size() - 1] != '/') continue;
        if (!best || relative.size() > best->relative.size()) best = &package;
    }
    return best;
}

// Goes from entries to packages, so a package in the folder that no entry names gives no finding.
// Findings stand on the line of the entry's {, as the lines of the single values are not kept.
void CheckPackages(const std::vector<LintEntry>& entries, const std::string& folder, std::vector<Finding>& findings) {
    std::vector<FoundPackage> packages;
    FindPackages(EnsureTrailingSeparator(MoxStr(folder)).Str(), packages);
    for (const LintEntry& entry : entries) {
        if (entry.url.empty()) continue;
        const std::string what = "update " + std::to_string(entry.id);
        const FoundPackage* found = PackageForUrl(entry.url, packages);
        if (!found) {
            findings.push_back({entry.line, what + ": no package in " + folder + " for " + entry.url});
            continue;
        }
        PackageInfo info;
        // Nothing is compared when the package could not be read or has a problem, since its id,
        // name and digest could not be relied on.
        if (!ReadPackage(found->path, info, true, true) || !info.problem.empty()) {
            findings.push_back({entry.line, what + ": " + found->relative + ": " + info.problem});
            continue;
        }
        if (info.id != entry.id)
            findings.push_back(
                    {entry.line, what + ": its package " + found->relative + " has id " + std::to_string(info.id)});
        if (info.name != entry.name)
            findings.push_back({entry.line, what + ": the name " + Quoted(entry.name) + " differs from its package's " +
                                                    Quoted(info.name)});
        // The size text may be left out of the catalog; only one that is given has to agree with
        // the package.
        if (!entry.sizeText.empty() && entry.sizeText != info.sizeText)
            findings.push_back({entry.line, what + ": the size " + Quoted(entry.sizeText) +
                                                    " differs from its package's " + Quoted(info.sizeText)});
        const uint64_t bytes = info.bytes;
        const std::string& sha256 = info.sha256;
        // Compared as text, so a count with leading zeros differs even when its number is the
        // same.
        if (entry.hasBytes && entry.bytes != std::to_string(bytes))
            findings.push_back({entry.line, what + ": bytes: " + entry.bytes + " but " + found->relative + " has " +
                                                    std::to_string(bytes)});
        if (entry.hasSha256 && !SameSha256(entry.sha256, sha256))
            findings.push_back({entry.line, what + ": sha256: does not match " + found->relative});
        // Null both for an entry without a patch and for a patch url that fits no package; in
        // either case PatchKeyFindings gets an empty path.
        const FoundPackage* patch =
                entry.patchKeys.count("patch:") ? PackageForUrl(entry.patchKeys.at("patch:"), packages) : nullptr;
        for (const std::string& f : PatchKeyFindings(info, entry.patchKeys, patch ? patch->path : std::string()))
            findings.push_back({entry.line, what + ": " + f});
    }
}

// lint --texts: the texts file's problems, and its ids that no entry of the catalog has, on
// the texts file's lines. Answers how many it printed.
int LintTexts(const std::string& path, const std::string& catalog, const std::vector<LintEntry>& entries) {
    TextsFile texts;
    // Counted as one finding, so that LintCommand ends with a failure although nothing was
    // compared.
    if (!ReadTextsFile(path, texts)) {
        Failure("cannot read the texts file " + path);
        return 1;
    }
    // A copy to which the unlisted ids are added, so both kinds come out in one list sorted by
    // line.
    std::vector<TextsProblem> found = texts.problems;
    for (const auto& entry : texts.byId) {
        const bool listed = std::any_of(entries.begin(), entries.end(),
                                        [&entry](const LintEntry& listed) { return listed.id == entry.first; });
        if (!listed)
            found.push_back({entry.second.front().line, entry.first,
                             "id " + std::to_string(entry.first) + " is in no entry of " + catalog +
                                     ": its texts are not used"});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const TextsProblem& a, const TextsProblem& b) { return a.line < b.line; });
    for (const TextsProblem& problem : found)
        std::printf("%s:%d: %s\n", path.c_str(), problem.line, EscapeControls(problem.text).c_str());
    return static_cast<int>(found.size());
}

// A signature that expires within this many days is worth a warning: players behind a cache or
// offline for a while refuse it before the next one reaches them.
const int32_t kExpiryWarningDays = 14;

// The signature lines the catalog carries, which the updater refuses when they cannot stand;
// with the publisher's key (keyPath) the signature the updater would check, the catalog's own
// or else CATALOG.minisig, and its dates. Answers what kept it from looking (empty when none).
std::string CheckSignature(const std::string& path, const std::string& bytes, const std::string& keyPath,
                           std::vector<Finding>& findings) {
    const char* const refused = " (players see \"The update list failed its signature check.\")";
    EmbeddedSignature embedded;
    std::string problem;
    std::istringstream in(bytes);
    const EmbeddedSearch search = FindEmbeddedSignature(in, embedded, problem);
    // Reported even without a key, since a refused signature block needs none to be recognised.
    // Nothing further is checked after it.
    if (search == EMBEDDED_REFUSED) {
        findings.push_back({embedded.line, "the updater refuses the catalog: " + problem + refused});
        return std::string();
    }
    // Without a key the validity and dates cannot be checked; that counts as done, not as a
    // failure.
    if (keyPath.empty()) return std::string();
    std::string keyText;
    PublicKey key;
    // Trouble with the key is returned as text and not added to findings: it says nothing about
    // the catalog, and LintCommand ends with it.
    if (!ReadWholeFile(keyPath, keyText)) return "cannot read the public key " + keyPath;
    if (!ParsePublicKey(keyText, key, problem)) return keyPath + ": " + problem;

    CatalogStamp stamp;
    CatalogCheck check;
    const int line = search == EMBEDDED_FOUND ? embedded.line : 0;
    // Taken once, so the check of the signature and the days left below agree even if midnight
    // passes in between.
    const int32_t today = TodayUtc();
    if (search == EMBEDDED_FOUND) {
        check = CheckEmbeddedCatalog(key, embedded, 0, today, stamp, problem);
    } else {
        std::string signatureText;
        // Once a key is given, a catalog without a signature is a finding and not an error of the
        // command.
        if (!ReadWholeFile(path + ".minisig", signatureText)) {
            findings.push_back(
                    {0, "no signature: the catalog carries none and " + path + ".minisig cannot be read" + refused});
            return std::string();
        }
        check = CheckSignedCatalog(key, path, signatureText, 0, today, stamp, problem);
    }
    if (check == CATALOG_EXPIRED) {
        findings.push_back({line, "the signature expired on " + DateText(stamp.expiryDay) +
                                          ": players refuse the list (\"The update list has expired.\")"});
    } else if (check != CATALOG_SIGNED) {
        // Reached only by a signature that holds. With today as day 100, an expiry on day 113
        // leaves 13 and warns, while day 114 leaves 14 and does not.
        findings.push_back({line, "the signature does not hold: " + problem + refused});
    } else if (stamp.hasExpiry && stamp.expiryDay - today < kExpiryWarningDays) {
        const int32_t left = stamp.expiryDay - today;
        // The last day is still good, so the refusal is dated one day after it. The true at the
        // end makes this a warning, which leaves the exit code alone.
        findings.push_back({line,
                            "the signature expires on " + DateText(stamp.expiryDay) +
                                    (left == 0 ? " (today)" : " (in " + std::to_string(left) + " days)") +
                                    ": players refuse the list from " + DateText(stamp.expiryDay + 1) +
                                    "; sign it again with a later --expires",
                            true});
    }
    return std::string();
}

}   // namespace

// Reading the catalog comes first because the package, signature and texts checks build on its
// entries or bytes. Findings are held back until the checks of the catalog are done, so they can
// be printed in line order.
int LintCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2, {"--packages", "--texts", "--public-key"}, args, error))
        return UsageError(error);
    if (args.positional.size() != 1) return UsageError("lint needs one catalog");
    const std::string path = args.positional[0];
    // Bytes as they are, as the reader opens it: the lint reads their line ends itself.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return Failure("cannot read the catalog " + path);
    std::ostringstream whole;
    whole << in.rdbuf();

    std::vector<Finding> findings;
    CatalogLint lint(findings);
    lint.Read(whole.str());
    if (args.options.count("--packages")) CheckPackages(lint.entries, args.options["--packages"], findings);
    // Without the option the lookup gives an empty path, which CheckSignature takes as no key. An
    // error returned here ends the command before the findings gathered so far are printed.
    error = CheckSignature(path, whole.str(), args.options["--public-key"], findings);
    if (!error.empty()) return Failure(error);

    // Stable, so findings on one line keep the order in which they were made: reading first, then
    // packages, then the signature.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    bool failed = false;
    for (const Finding& finding : findings) {
        const std::string text = (finding.warning ? "warning: " : "") + EscapeControls(finding.text);
        if (finding.line > 0)
            std::printf("%s:%d: %s\n", path.c_str(), finding.line, text.c_str());
        else
            std::printf("%s: %s\n", path.c_str(), text.c_str());
        // A single finding that is no warning is enough to fail; a catalog with warnings alone
        // passes.
        failed = failed || !finding.warning;
    }
    // Runs even if the catalog has failed already, so one run shows the problems of both files.
    // Findings about texts have no warning level: one is enough to fail.
    const int textsFindings =
            args.options.count("--texts") ? LintTexts(args.options["--texts"], path, lint.entries) : 0;
    return failed || textsFindings > 0 ? EXIT_FAILED : EXIT_OK;
}
