// Path, text and file helpers of the common library; slash and backslash both separate.
#include "MoxDepot/Utilities.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Answers questions about paths, addresses, durations and files through free functions; the one
// state kept between calls is PartialName's counter. FileNamePart and DirectoryPart both cut at
// LastSeparator, so their results join up to the full path again. UrlFileName turns an address
// into a local file name, dropping the fragment and folding the query in through QueryNamePart,
// and SignatureUrl splits addresses at the same characters. PartialName and IsPartialName share
// one suffix format and have to change together.
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

namespace {
int LastSeparator(const MoxStr& path) {
    for (int i = path.Length() - 1; i >= 0; --i)
        if (IsPathSeparator(path.GetAt(i))) return i;
    return -1;
}
}   // namespace

MoxStr FileNamePart(MoxStr path) {
    int at = LastSeparator(path);
    if (at < 0) return path;
    // "a/b.txt" has its separator at 1, so the last 7 - 1 - 1 = 5 characters remain. A path that
    // ends in a separator asks for 0 and gives an empty name.
    return path.Right(path.Length() - at - 1);
}

namespace {

const char* const SIGNATURE_SUFFIX = ".minisig";

bool IsLocalAddress(const std::string& url) { return url.compare(0, 7, "file://") == 0; }

// A query written so that every file system takes it and no two queries give one text.
std::string QueryNamePart(const std::string& query) {
    // Names stay well below the 255 bytes that file systems allow, folder name or not.
    const size_t kLongest = 96;
    std::string out;
    for (size_t i = 0; i < query.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(query[i]);
        bool last = i + 1 == query.size();
        if (c < 0x20 || c == 0x7f || std::strchr("<>:\"/\\|?*%", c) || (last && (c == '.' || c == ' '))) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (out.size() <= kLongest) return out;
    char tail[24];   // the hash of the whole query
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(Hash64(query)));
    size_t keep = kLongest - std::strlen(tail);
    // Never cut inside an escape.
    for (size_t back = 1; back <= 2 && keep >= back; ++back)
        if (out[keep - back] == '%') keep -= back;
    std::string kept = out.substr(0, keep) + tail;
    // The extension a query ends in is kept.
    if (EndsWithNoCase(query, ".upd")) kept += query.substr(query.size() - 4);
    return kept;
}

}   // namespace

MoxStr UrlFileName(MoxStr url) {
    // The usual address, without a query or a fragment: its last part, with no text made on the way.
    const size_t length = static_cast<size_t>(url.Length());
    if (!std::memchr(url.CStr(), '?', length) && !std::memchr(url.CStr(), '#', length)) return FileNamePart(url);
    std::string text = url.Str();
    if (IsLocalAddress(text)) return FileNamePart(MoxStr(text));
    size_t end = text.find_first_of("?#");
    std::string query;
    if (end != std::string::npos && text[end] == '?') {
        size_t hash = text.find('#', end);
        query = text.substr(end + 1, hash == std::string::npos ? std::string::npos : hash - end - 1);
    }
    if (end != std::string::npos) text.erase(end);
    std::string name = FileNamePart(MoxStr(text)).Str();
    if (query.empty() || name.empty()) return MoxStr(name);
    std::string part = "%3F" + QueryNamePart(query);
    if (EndsWithNoCase(query, ".upd")) return MoxStr(name + part);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return MoxStr(name + part);
    return MoxStr(name.substr(0, dot) + part + name.substr(dot));
}

std::string SignatureUrl(const std::string& url) {
    if (IsLocalAddress(url)) return url + SIGNATURE_SUFFIX;
    size_t end = url.find_first_of("?#");
    if (end == std::string::npos) return url + SIGNATURE_SUFFIX;
    // The suffix belongs to the path, ahead of query and fragment: "a.upd?x=1" gives
    // "a.upd.minisig?x=1".
    return url.substr(0, end) + SIGNATURE_SUFFIX + url.substr(end);
}

bool IsReservedDeviceName(const std::string& name) {
    // Windows reserves these names with an extension as well, so "nul.txt" is caught by its part
    // before the first dot.
    std::string base = name.substr(0, name.find('.'));
    // Windows also drops a stream name and trailing spaces before it looks.
    base = base.substr(0, base.find(':'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // COM and LPT count with exactly one digit from 1 to 9; "COM0" and "COM10" pass as ordinary
    // names.
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

MoxStr DirectoryPart(MoxStr path) {
    int at = LastSeparator(path);
    if (at < 0) return MoxStr();
    // The separator stays on, so a file name can be appended directly.
    return path.Left(at + 1);
}

MoxStr EnsureTrailingSeparator(MoxStr path) {
    // An empty path stays empty; a slash added to it would name the root.
    if (path.IsEmpty() || IsPathSeparator(path.GetAt(path.Length() - 1))) return path;
    path += '/';
    return path;
}

MoxStr UrlDomain(MoxStr url) {
    if (url.IsEmpty()) return MoxStr();
    int dot = url.Find(".", 0, true);
    if (dot < 0) return MoxStr();
    // Everything up to the first dot goes, then everything from the next slash on: "a.b.c/d" gives
    // "b.c".
    MoxStr rest = url.Right(url.Length() - dot - 1);
    int slash = rest.Find("/", 0, true);
    if (slash >= 0) rest.Truncate(slash);
    return rest;
}

void Unquote(MoxStr& text) {
    // Without a quote the string is not rebuilt and its block stays shared.
    if (text.Find("\"", 0, true) < 0) return;
    text = MoxStr(UnquotedText(text.CStr(), text.Length()));
}

std::string UnquotedText(const char* text, int length) {
    const void* found = std::memchr(text, '"', static_cast<size_t>(length));
    if (!found) return std::string(text, static_cast<size_t>(length));
    int first = static_cast<int>(static_cast<const char*>(found) - text);
    int last = first;
    // Searches from the back, so inner quotes survive: x "a "b" c" y gives a "b" c. The text
    // outside the outer pair is dropped.
    for (int i = length - 1; i > first; --i)
        if (text[i] == '"') {
            last = i;
            break;
        }
    // A single quote mark encloses nothing, so the result is empty.
    if (last == first) return std::string();
    return std::string(text + first + 1, static_cast<size_t>(last - first - 1));
}

bool CreateDirectoryChain(MoxStr path) {
    // Every prefix that ends at a separator is made; an existing folder, a drive root or any
    // other refusal is passed over, except the one failure that means it can never be made.
    const char* p = path.CStr();
    for (int i = 0; i < path.Length(); ++i) {
        if (!IsPathSeparator(p[i])) continue;
        // The prefix includes its separator. A last part without one is not made: "a/b/c.txt"
        // makes "a/" and "a/b/".
        if (MakeDirectory(std::string(p, i + 1)) == SYS_CANNOT_MAKE) return false;
    }
    return true;
}

bool FileExists(MoxStr path) {
    if (path.IsEmpty()) return false;
    return PathMatchesAnything(path.Str());
}

bool IsFileNewer(MoxStr first, MoxStr second) {
    // A file that cannot be found has no time to compare: not newer.
    int64_t a = 0, b = 0;
    if (!GetLastWriteTime(first.Str(), a) || !GetLastWriteTime(second.Str(), b)) return false;
    return a > b;
}

bool IsVowel(char c) {
    for (const char* v = "aeiouAEIOU"; *v; ++v)
        if (c == *v) return true;
    return false;
}

std::string ReadableSize(uint64_t bytes) {
    // Decimal units, as the download's progress line counts them.
    if (bytes <= 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* unit = "KB";
    double value = static_cast<double>(bytes) / 1000.0;
    if (bytes > 1000000000ull) {
        unit = "GB";
        value = static_cast<double>(bytes) / 1e9;
    } else if (bytes > 1000000ull) {
        unit = "MB";
        value = static_cast<double>(bytes) / 1e6;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

MoxStr DurationText(int seconds, bool clock) {
    // 3725 seconds split into 1 hour, 2 minutes and 5 seconds: "01:02:05" as a clock, otherwise "1
    // hour and 2 minutes and 5 seconds".
    int s = seconds % 60;
    int m = (seconds / 60) % 60;
    int h = seconds / 3600;
    MoxStr out;
    if (clock) return out.Format("%02i:%02i:%02i", h, m, s);
    MoxStr part;
    if (h != 0) out += part.Format(h < 2 ? "%i hour and " : "%i hours and ", h);
    if (m != 0) out += part.Format(m < 2 ? "%i minute and " : "%i minutes and ", m);
    // Written even for 0, because the parts before it end in "and".
    out += part.Format(s < 2 ? "%i second" : "%i seconds", s);
    return out;
}

std::string AppendTilde(const std::string& text) { return text + "~"; }

bool ReadWholeFile(const std::string& path, std::string& data) {
    // Read in blocks, not through a stream iterator: the stream library throws from one when a
    // read fails (a folder at the name).
    std::FILE* in = OpenFile(path, "rb");
    if (!in) return false;
    data.clear();
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) data.append(block, got);
    bool read = !std::ferror(in);
    std::fclose(in);
    if (!read) data.clear();
    return read;
}

SysResult ReplaceFileWhole(const std::string& path, const std::string& bytes, const char* operation, bool ownerOnly,
                           bool flush, const std::string& fixedTemporary) {
    const std::string temporary = fixedTemporary.empty() ? PartialName(path) : fixedTemporary;
    if (!fixedTemporary.empty()) RemoveFile(temporary);   // a link there goes, its target stays
    std::FILE* out = CreateNewFile(temporary, ownerOnly);
    if (!out) return SysResult::Last(operation, temporary);
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    SysResult result = std::fclose(out) == 0 && written ? SysResult() : SysResult::Last(operation, temporary);
    if (result && flush) result = FlushToDisk(temporary);
    if (result) result = RenameReplacing(temporary, path);
    if (!result) RemoveFile(temporary);
    return result;
}

std::string WithoutUserInfo(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start || (end != std::string::npos && at > end)) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

uint64_t Hash64(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// tail must be in lower case, since only text is lowered.
bool EndsWithNoCase(const std::string& text, const char* tail) {
    size_t n = std::strlen(tail);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
    return true;
}

std::string PartialName(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    // The counter times an odd number differs from call to call, so two calls within one clock
    // tick still get different marks.
    unsigned mark = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (serial++ * 2654435761u);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".part-%08x", mark);
    return path + suffix;
}

bool IsPartialName(const std::string& path) {
    const size_t digits = 8, mark = std::strlen(".part-");
    // Checks the length first, so the subtraction cannot run below zero. The eight digits match
    // the fixed width that PartialName writes.
    if (path.size() < mark + digits || path.compare(path.size() - mark - digits, mark, ".part-") != 0) return false;
    return std::all_of(path.end() - digits, path.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}
