// URL services: the address check, the HTTP status check and the transfer to a file with progress.
#pragma once

#include "platform/TransferMeter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Whether the platform accepts the text as an address (Windows: IsValidURL; POSIX: our own
// syntax check, scheme://host... or file://path).
bool IsValidUrl(const std::string& url);

// Asks the server for an http or https address and returns the HTTP status code of its answer
// (redirects followed, at most a few and only to http or https), or -1 when the library failed.
// The request is an ordinary one; only its status is read, not its content. stop() is asked
// while waiting and ends the request early; a server silent for stallSeconds ends it too.
// On Windows the request of a 2xx answer waits a moment for a TransferUrlToFile of the same
// address on the same thread, which reads its content instead of asking the server again.
int QueryUrlStatus(const std::string& url, bool (*stop)(), int stallSeconds = 30);
// What QueryUrlStatus answers, and TransferAnswer::status holds, when the server's certificate
// was refused (untrusted, expired, another name).
constexpr int kCertificateRefused = -2;

// Called for every progress report of a transfer; answers false to abort it.
// statusCode is 1 to 24 where the transfer's phase has a bind status, 25 otherwise.
using TransferProgress = bool (*)(void* context, uint32_t bytesDone, uint32_t bytesTotal, uint32_t statusCode,
                                  const std::string& statusText);

// Copies the address (http, https or file) to localPath; true on success. Fails when the
// transfer passes bounds.maxBytes, stalls, or ends with another count than the server announced.
// Nothing is cached on the way. What a failed transfer wrote is left to the caller.
// observer, when set, sees every byte written to localPath, in order, as it is written.
using TransferObserver = std::function<void(const void* data, size_t size)>;

// What the server said of the file it sends.
struct TransferAnswer {
    int status = 0;   // the HTTP status of the final answer; 0 when none came (or a file:// copy)
    std::string validator;   // its strong ETag, else its Last-Modified; empty when neither (or unusable)
    std::string etag, lastModified;   // as sent, for a later If-None-Match / If-Modified-Since
    uint64_t start = 0;   // where its bytes begin in the file: the resume offset on a 206, else 0
    int64_t total = -1;   // the whole file's length, -1 when not told
    // The server would not continue the kept part (a 416, or a 206 of another range or
    // validator): only a request for the whole file can go on.
    bool startOver = false;
};

// A resumed or conditional transfer (http and https only). The file at localPath holds the first resumeFrom
// bytes of the address as they were when the server named them with validator; the request
// asks for the rest ("Range: bytes=N-", "If-Range: validator"). A 206 whose Content-Range
// starts at resumeFrom and whose validator is the kept one continues the file; a 200 starts it
// over (answered is told, its start 0, and takes back what the observer saw; without answered
// a 200 after the observer saw bytes fails); any other answer fails, and a 206 of another
// range or validator fails with answer.startOver set, as a 416 does. The file is opened
// without following a link and must be a plain file of exactly resumeFrom bytes, else it fails.
// observed: how many of its first bytes the observer saw already (an earlier attempt of this
// run); on a 206 it is fed the rest of the kept bytes from the file first.
struct TransferRequest {
    uint64_t resumeFrom = 0;   // 0: a new file, made exclusively, unless existing
    // The file at localPath is there already, the caller's own (made and held by it): it is
    // opened as a kept part is, resumeFrom 0 included, never made.
    bool existing = false;
    std::string validator;   // empty: no Range asked
    uint64_t observed = 0;
    // A copy on hand (kept elsewhere) and its validators: the server answers 304 while it is
    // still good, and the transfer then succeeds with answer.status 304 and writes nothing.
    std::string ifNoneMatch, ifModifiedSince;
    // Asks for gzip (Accept-Encoding) and decodes it: the bounds then hold for the decoded bytes
    // and for those that came over the wire. Never with a resume (a range of encoded bytes).
    bool acceptGzip = false;
    // Told the answer once it is known, before the first byte goes into the file; false ends it.
    std::function<bool(const TransferAnswer&)> answered;
};
bool TransferUrlToFile(const std::string& url, const std::string& localPath, TransferProgress progress, void* context,
                       const TransferBounds& bounds, const TransferObserver& observer, const TransferRequest& resume,
                       TransferAnswer& answer);
// The same without a resume, for a caller that needs nothing of the answer.
inline bool TransferUrlToFile(const std::string& url, const std::string& localPath, TransferProgress progress,
                              void* context, const TransferBounds& bounds = TransferBounds(),
                              const TransferObserver& observer = TransferObserver()) {
    TransferAnswer answer;
    return TransferUrlToFile(url, localPath, progress, context, bounds, observer, TransferRequest(), answer);
}

// Whether a validator may go into a request header: printable, short, not a weak ETag.
bool IsUsableValidator(const std::string& validator);

// QueryUrlStatus for the request a resumed transfer will send (its Range and If-Range), so that
// a kept request is one the transfer can take over.
int QueryUrlStatus(const std::string& url, bool (*stop)(), int stallSeconds, const TransferRequest& resume);

// Bind status values that the progress reports use.
enum TransferStatus : uint32_t {
    TRANSFER_CONNECTING = 2,
    TRANSFER_REDIRECTING = 3,
    TRANSFER_BEGIN = 4,
    TRANSFER_DOWNLOADING = 5,
    TRANSFER_END = 6,
    TRANSFER_OTHER = 25
};
