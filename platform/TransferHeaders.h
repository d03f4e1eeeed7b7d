// The HTTP header texts both platforms' transfers share: a resume's request lines and the answer's validator and range.
#pragma once

#include <cstdint>
#include <string>

struct TransferRequest;
// The request's own header lines, each ended by CRLF: "Range: bytes=N-" with "If-Range: V" for a
// resume, "If-None-Match" and "If-Modified-Since" for a copy on hand; empty for a plain GET.
// withEncoding: "Accept-Encoding: gzip" too when the request asks for it.
std::string RequestLines(const TransferRequest& request, bool withEncoding = false);
// Whether the request asks to keep a copy on hand (a 304 then means: it is still good).
bool IsConditional(const TransferRequest& request);
// Whether a header value from outside may go into a request: printable, short, on one line.
bool IsHeaderSafe(const std::string& value);

// The validator a resume may name: the strong ETag, else Last-Modified; empty when neither is usable.
std::string ChooseValidator(const std::string& etag, const std::string& lastModified);

// Reads "bytes FIRST-LAST/TOTAL" (TOTAL may be "*": total -1). False for anything else.
bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, int64_t& total);
// Whether a 206 answer continues the kept part the request names: its Content-Range begins
// where the part ends and spans the length announced (-1: none), and its validator is the kept
// one (a server that ignores If-Range sends a range of another file). The event log says why not.
bool ContinuesKeptPart(const TransferRequest& request, const std::string& validator, const std::string& contentRange,
                       int64_t length, uint64_t& first, int64_t& total);

// The User-Agent of every request: "MoxUpdater/<version> (<program name>)", so that a
// publisher's logs tell updater versions apart. The name is the host's, set by the engine.
void SetTransferProgramName(const std::string& programName);
std::string TransferAgent();

// The value of a header line "Name: value" when its name is name (any case), trimmed; false otherwise.
bool HeaderValue(const std::string& line, const char* name, std::string& value);
