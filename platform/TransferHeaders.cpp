// The HTTP header texts both platforms' transfers share.
#include "platform/TransferHeaders.h"

#include "platform/EventLog.h"
#include "platform/UrlTransfer.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#ifndef MOX_AGENT_VERSION
// Builds the request header lines for resumed, conditional and compressed transfers, and reads the
// values that come back. Text from outside passes IsHeaderSafe or is cleaned before it enters a
// request line or the agent name. ChooseValidator picks, by the same test RequestLines applies,
// what a later resume can send. The agent name is the only shared state and is guarded by
// agentLock.
#define MOX_AGENT_VERSION "1.0.0"
#endif

namespace {

std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Advances at past the digits and fails if there are none. The limit of 19 digits keeps value from
// overflowing uint64_t.
bool ReadNumber(const std::string& text, size_t& at, uint64_t& value) {
    size_t begin = at;
    value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        if (at - begin >= 19) return false;   // no length this long is real
        value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
    }
    return at > begin;
}

}   // namespace

// Anything read from a record in a folder others may write goes into a header: no line breaks,
// nothing unprintable. A weak ETag never matches under If-Range, so it is no validator.
bool IsUsableValidator(const std::string& validator) {
    return IsHeaderSafe(validator) && validator.compare(0, 2, "W/") != 0;
}

bool IsHeaderSafe(const std::string& value) {
    if (value.empty() || value.size() > 256) return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
    return true;
}

// Uses the same tests as RequestLines, so it is true exactly when a conditional line is sent.
bool IsConditional(const TransferRequest& request) {
    return IsHeaderSafe(request.ifNoneMatch) || IsHeaderSafe(request.ifModifiedSince);
}

std::string RequestLines(const TransferRequest& request, bool withEncoding) {
    std::string lines;
    // Without a usable validator no range is asked for, even with resumeFrom set: the old part
    // could not be tied to the same content. With resumeFrom 500 and a good validator the line
    // reads "Range: bytes=500-".
    if (request.resumeFrom > 0 && IsUsableValidator(request.validator))
        lines += "Range: bytes=" + std::to_string(request.resumeFrom) + "-\r\nIf-Range: " + request.validator + "\r\n";
    if (IsHeaderSafe(request.ifNoneMatch)) lines += "If-None-Match: " + request.ifNoneMatch + "\r\n";
    if (IsHeaderSafe(request.ifModifiedSince)) lines += "If-Modified-Since: " + request.ifModifiedSince + "\r\n";
    // curl asks for the encoding itself (CURLOPT_ACCEPT_ENCODING), and decodes only then.
    if (request.acceptGzip && request.resumeFrom == 0 && withEncoding) lines += "Accept-Encoding: gzip\r\n";
    return lines;
}

std::string ChooseValidator(const std::string& etag, const std::string& lastModified) {
    if (IsUsableValidator(etag)) return etag;
    if (IsUsableValidator(lastModified)) return lastModified;
    return std::string();
}

bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, int64_t& total) {
    std::string value = Trimmed(text);
    if (value.compare(0, 6, "bytes ") != 0) return false;
    size_t at = 6;
    if (!ReadNumber(value, at, first) || at >= value.size() || value[at++] != '-') return false;
    if (!ReadNumber(value, at, last) || at >= value.size() || value[at++] != '/' || last < first) return false;
    if (value.compare(at, std::string::npos, "*") == 0) {
        total = -1;
        return true;
    }
    uint64_t whole = 0;
    if (!ReadNumber(value, at, whole) || at != value.size() || last >= whole) return false;
    total = static_cast<int64_t>(whole);
    return true;
}

bool ContinuesKeptPart(const TransferRequest& request, const std::string& validator, const std::string& contentRange,
                       int64_t length, uint64_t& first, int64_t& total) {
    uint64_t last = 0;
    if (!ParseContentRange(contentRange, first, last, total) || first != request.resumeFrom ||
        (length >= 0 && last - first + 1 != static_cast<uint64_t>(length))) {
        LogEvent("resume refused: Content-Range \"" + contentRange + "\" for bytes " +
                 std::to_string(request.resumeFrom) + "-");
        return false;
    }
    if (validator != request.validator) {
        LogEvent("resume refused: the part sent is of " +
                 (validator.empty() ? std::string("no validator") : validator) + ", the kept one of " +
                 request.validator);
        return false;
    }
    return true;
}

namespace {
std::mutex agentLock;
std::string& AgentName() {
    static auto* name = new std::string;   // never freed: a worker may ask at exit
    return *name;
}
}   // namespace

// The host's name goes into a header: printable ASCII only, and short.
void SetTransferProgramName(const std::string& programName) {
    std::string clean;
    for (char c : programName) {
        if (clean.size() >= 64) break;
        auto u = static_cast<unsigned char>(c);
        // Parentheses are replaced because TransferAgent puts the name between a pair of them.
        // This works by byte, so a two-byte UTF-8 letter becomes two underscores.
        clean += u < 0x20 || u >= 0x7f || c == '(' || c == ')' ? '_' : c;
    }
    std::lock_guard<std::mutex> hold(agentLock);
    AgentName() = clean;
}

std::string TransferAgent() {
    std::lock_guard<std::mutex> hold(agentLock);
    return "MoxUpdater/" MOX_AGENT_VERSION " (" + AgentName() + ")";
}

bool HeaderValue(const std::string& line, const char* name, std::string& value) {
    size_t i = 0;
    for (; name[i]; ++i)
        if (i >= line.size() ||
            std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    // The colon must follow the name at once, so asking for "etag" matches "ETag: x" but not
    // "ETagged: x". On a mismatch value is left as it was.
    if (i >= line.size() || line[i] != ':') return false;
    value = Trimmed(line.substr(i + 1));
    return true;
}
