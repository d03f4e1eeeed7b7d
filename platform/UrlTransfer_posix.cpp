// POSIX URL services over libcurl: syntax check, status check with headers only, transfer with progress.
#include "platform/UrlTransfer.h"

#include "platform/TransferHeaders.h"
#include "platform/UrlAuthority.h"
#include "platform/EventLog.h"
#include "platform/LateLibrary.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// libcurl is loaded on the first request: a run that fetches nothing starts without the network
// and TLS libraries (a dozen of them, most of a small run's start-up).
struct CurlCalls {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
};

CURL* NoEasy() { return nullptr; }

CurlCalls LoadCurl() {
    CurlCalls calls;
    void* library = OpenFirstLibrary({"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"});
    bool found = library && FindCall(library, "curl_global_init", calls.globalInit) &&
                 FindCall(library, "curl_easy_init", calls.easyInit) &&
                 FindCall(library, "curl_easy_cleanup", calls.easyCleanup) &&
                 FindCall(library, "curl_easy_setopt", calls.easySetopt) &&
                 FindCall(library, "curl_easy_perform", calls.easyPerform) &&
                 FindCall(library, "curl_easy_getinfo", calls.easyGetinfo) &&
                 FindCall(library, "curl_easy_strerror", calls.easyStrerror) &&
                 FindCall(library, "curl_slist_append", calls.slistAppend) &&
                 FindCall(library, "curl_slist_free_all", calls.slistFreeAll);
    if (!found) {
        LogEvent("cannot load libcurl: " + LibraryFailure("a call is missing"));
        calls = CurlCalls();
        calls.easyInit = NoEasy;   // every request then fails as one the library refused
    }
    return calls;   // a loaded library stays loaded: its threads and handlers may still run
}

const CurlCalls& Curl() {
    static const CurlCalls calls = LoadCurl();
    return calls;
}

}   // namespace

// The calls below go through the table (curl.h's own type-checking wrappers give way).
#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init(flags) Curl().globalInit(flags)
#define curl_easy_init() Curl().easyInit()
#define curl_easy_cleanup(handle) Curl().easyCleanup(handle)
#define curl_easy_setopt(handle, option, value) Curl().easySetopt(handle, option, value)
#define curl_easy_perform(handle) Curl().easyPerform(handle)
#define curl_easy_getinfo(handle, info, out) Curl().easyGetinfo(handle, info, out)
#define curl_easy_strerror(code) Curl().easyStrerror(code)
#define curl_slist_append(list, text) Curl().slistAppend(list, text)
#define curl_slist_free_all(list) Curl().slistFreeAll(list)

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutS = 15;

void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (Curl().globalInit) curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Length of "scheme://" at the start of the text, 0 when there is none.
size_t SchemeLength(const std::string& url) {
    size_t i = 0;
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
    while (i < url.size() &&
           (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
        ++i;
    return url.compare(i, 3, "://") == 0 ? i + 3 : 0;
}

// curl takes no raw spaces; a local path may also hold characters that end a URL's path.
std::string Escaped(const std::string& text, bool path) {
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else if (path && c == '%')
            out += "%25";
        else if (path && c == '#')
            out += "%23";
        else if (path && c == '?')
            out += "%3F";
        else
            out += c;
    }
    return out;
}

// The address as curl wants it; a local path is made absolute.
std::string CurlAddress(const std::string& url) {
    if (url.compare(0, 7, "file://") != 0) return Escaped(url, false);
    std::string path = url.substr(7);
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    return "file://" + Escaped(path, true);
}

struct Easy {
    CURL* curl;
    curl_slist* headers = nullptr;
    Easy() {
        InitCurl();
        curl = curl_easy_init();
    }
    ~Easy() {
        if (curl) curl_easy_cleanup(curl);
        if (headers) curl_slist_free_all(headers);
    }
    // Request lines ended by CRLF, each passed on as a header of its own.
    void AddHeaders(const std::string& lines) {
        size_t at = 0;
        while (at < lines.size()) {
            size_t end = lines.find("\r\n", at);
            if (end == std::string::npos) end = lines.size();
            if (end > at) headers = curl_slist_append(headers, lines.substr(at, end - at).c_str());
            at = end + 2;
        }
        if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
};

void CommonOptions(CURL* curl, const std::string& address) {
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, TransferAgent().c_str());   // curl keeps a copy
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // An https address never leads to a plain http one: the secret of the first would travel openly.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, StartsWithNoCase(address, "https://") ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

int StopCheck(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto stop = reinterpret_cast<bool (*)()>(p);
    return stop && stop() ? 1 : 0;
}

struct ProgressAdapter {
    CURL* curl;
    TransferProgress progress;
    void* context;
    const std::string* url;
    TransferMeter* meter;
    curl_off_t lastDone = 0;
    bool began = false;
    uint64_t base = 0;   // bytes the file held before this answer's first one (a resume)
};

// The answer's headers as they come; a new status line (a redirect's next answer) starts afresh.
struct HeaderLines {
    std::string etag, lastModified, contentRange;
    bool encoded = false;   // a Content-Encoding: the body's bytes are not the file's
};

// The file being written and the bytes it took; the limit is kept here, where bytes arrive.
struct WriteTarget {
    FILE* file;
    uint64_t limit;
    const TransferObserver* observer;
    uint64_t written = 0;   // this answer's bytes
    // Set by the first byte of the answer (or its end when it had none).
    CURL* curl = nullptr;
    const TransferRequest* resume = nullptr;
    TransferAnswer* answer = nullptr;
    HeaderLines* headers = nullptr;
    ProgressAdapter* adapter = nullptr;
    bool decided = false;
    bool refused = false;   // the answer cannot continue or start the file
};

uint32_t Clamp32(curl_off_t v) {
    if (v < 0) return 0;
    return v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// curl's progress calls mapped onto the bind phases they stand for.
int OnCurlProgress(void* p, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    auto* a = static_cast<ProgressAdapter*>(p);
    uint32_t status;
    long response = 0;
    curl_easy_getinfo(a->curl, CURLINFO_RESPONSE_CODE, &response);
    if (response >= 300 && response < 400) {
        // The body of a redirect is not the file: its bytes are not counted.
        a->began = false;
        a->lastDone = 0;
        return a->progress(a->context, 0, 0, TRANSFER_REDIRECTING, *a->url) ? 0 : 1;
    }
    // The stall rule runs here too: curl calls in about once a second while nothing arrives.
    // A resumed answer's counts are of the rest: the bounds and the bar see the whole file.
    if (total > 0) total += static_cast<curl_off_t>(a->base);
    done += static_cast<curl_off_t>(a->base);
    if ((total > 0 && !a->meter->Announce(total)) || !a->meter->Update(static_cast<uint64_t>(done))) return 1;
    if (!a->began && done == 0) {
        status = TRANSFER_CONNECTING;
    } else if (!a->began) {
        a->began = true;
        status = TRANSFER_BEGIN;
    } else if (done > a->lastDone) {
        status = TRANSFER_DOWNLOADING;
    } else {
        status = TRANSFER_OTHER;
    }
    a->lastDone = done;
    return a->progress(a->context, Clamp32(done), Clamp32(total), status, *a->url) ? 0 : 1;
}

size_t OnCurlHeader(char* data, size_t size, size_t count, void* p) {
    auto* lines = static_cast<HeaderLines*>(p);
    std::string line(data, size * count);
    if (line.compare(0, 5, "HTTP/") == 0) *lines = HeaderLines();
    std::string value;
    if (HeaderValue(line, "ETag", value))
        lines->etag = value;
    else if (HeaderValue(line, "Last-Modified", value))
        lines->lastModified = value;
    else if (HeaderValue(line, "Content-Range", value))
        lines->contentRange = value;
    else if (HeaderValue(line, "Content-Encoding", value) && !value.empty() && value != "identity")
        lines->encoded = true;
    return size * count;
}

// Feeds the observer the kept bytes it has not seen, from the file itself.
bool FeedKept(FILE* file, uint64_t from, uint64_t to, const TransferObserver& observer) {
    if (!observer || from >= to) return true;
    std::string block(256 * 1024, '\0');
    int fd = fileno(file);
    while (from < to) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), to - from));
        ssize_t got = pread(fd, &block[0], want, static_cast<off_t>(from));
        if (got <= 0) return false;
        observer(block.data(), static_cast<size_t>(got));
        from += static_cast<uint64_t>(got);
    }
    return true;
}

// The answer is known: a 206 of the asked range continues the file, a 200 starts it over.
bool DecideAnswer(WriteTarget& t) {
    t.decided = true;
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    TransferAnswer& a = *t.answer;
    const TransferRequest& r = *t.resume;
    a.status = static_cast<int>(code);
    a.validator = ChooseValidator(t.headers->etag, t.headers->lastModified);
    a.etag = t.headers->etag;
    a.lastModified = t.headers->lastModified;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    bool asked = r.resumeFrom > 0;
    if (code == 206 && asked) {
        uint64_t first = 0;
        int64_t total = -1;
        if (!ContinuesKeptPart(r, a.validator, t.headers->contentRange, length, first, total)) {
            a.startOver = true;
            return false;
        }
        a.start = first;
        a.total = total;
        if (fseeko(t.file, static_cast<off_t>(first), SEEK_SET) != 0) return false;
        if (!FeedKept(t.file, r.observed, first, *t.observer)) return false;
    } else if (code >= 200 && code < 300 && code != 206) {
        a.start = 0;
        a.total = length;
        if (asked) {
            // The server sends the whole file: what the observer saw is taken back by answered.
            if (r.observed > 0 && !r.answered) {
                LogEvent("resume refused: the file changed on the server");
                return false;
            }
            if (fflush(t.file) != 0 || ftruncate(fileno(t.file), 0) != 0 || fseeko(t.file, 0, SEEK_SET) != 0)
                return false;
        }
    } else if (code == 304 && IsConditional(r)) {
        return true;   // the copy on hand is good: nothing to write
    } else if (code != 0) {   // a file:// copy has no status
        return false;
    }
    t.adapter->base = a.start;
    if (r.answered && !r.answered(a)) return false;
    return true;
}

size_t OnCurlWrite(char* data, size_t size, size_t count, void* p) {
    auto* target = static_cast<WriteTarget*>(p);
    size_t bytes = size * count;
    if (!target->decided && !DecideAnswer(*target)) target->refused = true;
    if (target->refused) return 0;
    if (bytes > target->limit - target->adapter->base - target->written)
        return 0;   // past the limit: curl ends the transfer
    size_t put = fwrite(data, 1, bytes, target->file);
    if (put > 0 && *target->observer) (*target->observer)(data, put);
    target->written += put;
    return put;
}

// The first byte of the content ends the status check: the status is known by then.
size_t RefuseBody(char*, size_t, size_t, void*) { return 0; }

}   // namespace

bool IsValidUrl(const std::string& url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    size_t start = SchemeLength(url);
    if (start == 0) return false;
    if (StartsWithNoCase(url, "file://")) return url.size() > start;
    UrlAuthority parts;
    if (!SplitUrlAuthority(url, start, parts)) return false;
    if (parts.host.empty() || parts.host.find(' ') != std::string::npos) return false;
    if (parts.hasPort && parts.port.empty()) return false;
    const std::string& port = parts.port;
    if (port.size() > 5) return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return port.empty() || std::stoi(port) <= 65535;
}

// A plain GET, as Windows sends: some servers refuse HEAD.
int QueryUrlStatus(const std::string& url, bool (*stop)(), int stallSeconds) {
    return QueryUrlStatus(url, stop, stallSeconds, TransferRequest());
}

int QueryUrlStatus(const std::string& url, bool (*stop)(), int stallSeconds, const TransferRequest& resume) {
    Easy easy;
    if (!easy.curl) return -1;
    std::string address = CurlAddress(url);
    CommonOptions(easy.curl, address);
    easy.AddHeaders(RequestLines(resume));
    curl_easy_setopt(easy.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEFUNCTION, RefuseBody);
    curl_easy_setopt(easy.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.curl, CURLOPT_XFERINFOFUNCTION, StopCheck);
    curl_easy_setopt(easy.curl, CURLOPT_XFERINFODATA, reinterpret_cast<void*>(stop));
    curl_easy_setopt(easy.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds));
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(easy.curl, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(easy.curl);
    // The first byte of the content ends the check on purpose.
    if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR) {
        if (rc == CURLE_UNSUPPORTED_PROTOCOL && StartsWithNoCase(url, "https://"))
            LogEvent("status request for " + url + ": a redirect away from https is refused");
        LogEvent("status request for " + url + " failed: " + (*error ? error : curl_easy_strerror(rc)));
        return rc == CURLE_PEER_FAILED_VERIFICATION ? kCertificateRefused : -1;
    }
    long code = 0;
    curl_easy_getinfo(easy.curl, CURLINFO_RESPONSE_CODE, &code);
    LogEvent("status request for " + url + ": HTTP " + std::to_string(code));
    if (code <= 0) return -1;
    return code > INT_MAX ? INT_MAX : static_cast<int>(code);
}

namespace {

// The file the bytes go to: a new one, or the kept part of a resume opened without following a
// link. resume then holds what is really there (nothing kept: no Range is asked).
FILE* OpenTarget(const std::string& localPath, TransferRequest& resume) {
    if (resume.resumeFrom > 0 || resume.existing) {
        int fd = open(localPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_size) == resume.resumeFrom &&
            (resume.resumeFrom == 0 || IsUsableValidator(resume.validator))) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            if (FILE* file = fdopen(fd, "r+b")) return file;
        }
        LogEvent("cannot resume " + localPath + ": not the kept part it should be");
        if (fd >= 0) close(fd);
        return nullptr;
    }
    // A new file only ("x": O_EXCL, which also refuses a link at the name): nothing planted
    // there is written through.
    FILE* file = fopen(localPath.c_str(), "wbx");
    if (!file) LogEvent("cannot write " + localPath + ": " + std::strerror(errno));
    return file;
}

}   // namespace

bool TransferUrlToFile(const std::string& url, const std::string& localPath, TransferProgress progress, void* context,
                       const TransferBounds& bounds, const TransferObserver& observer, const TransferRequest& asked,
                       TransferAnswer& answer) {
    answer = TransferAnswer();
    Easy easy;
    if (!easy.curl) return false;
    TransferRequest resume = asked;
    FILE* file = OpenTarget(localPath, resume);
    if (!file) return false;
    std::string address = CurlAddress(url);
    TransferMeter meter(bounds);
    HeaderLines headers;
    ProgressAdapter adapter{easy.curl, progress, context, &url, &meter};
    WriteTarget target{file, bounds.maxBytes, &observer};
    target.curl = easy.curl;
    target.resume = &resume;
    target.answer = &answer;
    target.headers = &headers;
    target.adapter = &adapter;
    CommonOptions(easy.curl, address);
    easy.AddHeaders(RequestLines(resume));
    curl_easy_setopt(easy.curl, CURLOPT_PROTOCOLS_STR, resume.resumeFrom > 0 ? "http,https" : "http,https,file");
    if (resume.acceptGzip && resume.resumeFrom == 0) curl_easy_setopt(easy.curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy.curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy.curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEFUNCTION, OnCurlWrite);
    curl_easy_setopt(easy.curl, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(easy.curl, CURLOPT_HEADERFUNCTION, OnCurlHeader);
    curl_easy_setopt(easy.curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(easy.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.curl, CURLOPT_XFERINFOFUNCTION, OnCurlProgress);
    curl_easy_setopt(easy.curl, CURLOPT_XFERINFODATA, &adapter);
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(easy.curl, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(easy.curl);
    // An answer without a body (an empty file) is decided at its end.
    if (rc == CURLE_OK && !target.decided && !DecideAnswer(target)) rc = CURLE_WRITE_ERROR;
    // A redirect that could not be followed is no answer, whatever its own status was.
    if (!target.decided && (rc == CURLE_OK || rc == CURLE_HTTP_RETURNED_ERROR)) {
        long code = 0;
        curl_easy_getinfo(easy.curl, CURLINFO_RESPONSE_CODE, &code);
        answer.status = static_cast<int>(code);
        answer.startOver = code == 416 && resume.resumeFrom > 0;
    }
    bool written = fclose(file) == 0;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && StartsWithNoCase(url, "https://"))
        LogEvent("transfer of " + url + ": a redirect away from https is refused");
    if (rc == CURLE_PEER_FAILED_VERIFICATION) answer.status = kCertificateRefused;
    if (rc != CURLE_OK) LogEvent("transfer of " + url + " failed: " + (*error ? error : curl_easy_strerror(rc)));
    if (rc == CURLE_OK && !written) LogEvent("cannot finish writing " + localPath);
    if (rc != CURLE_OK || !written) return false;
    if (answer.status == 304 && IsConditional(resume)) {
        progress(context, 0, 0, TRANSFER_END, url);
        return true;
    }
    curl_off_t done = 0, total = 0;
    curl_easy_getinfo(easy.curl, CURLINFO_SIZE_DOWNLOAD_T, &done);
    curl_easy_getinfo(easy.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // A count other than the announced one is never the whole file.
    const auto base = static_cast<curl_off_t>(answer.start);
    if (total >= 0) total += base;
    meter.Announce(total);
    // An encoded body's count is of what came over the wire; curl has checked its end itself.
    if (done < 0 || !meter.Complete(static_cast<uint64_t>(done + base)) ||
        (!headers.encoded && target.written != static_cast<uint64_t>(done))) {
        LogEvent("transfer of " + url + " ended after " + std::to_string(done + base) + " of " + std::to_string(total) +
                 " bytes");
        return false;
    }
    done += base;
    if (total < 0) total = done;
    progress(context, Clamp32(done), Clamp32(total), TRANSFER_END, url);
    return true;
}
