// Windows URL services: IsValidURL, and the status check and transfer over WinInet without its cache.
#include "platform/UrlTransfer.h"

#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kConnectTimeoutMs = 15000;
constexpr DWORD kReadBlock = 64 * 1024;
// Every answer is fetched anew and nothing is kept in the URL cache.
constexpr DWORD kOpenFlags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                             INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI;

std::wstring Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &w[0], n);
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || (text[i] | 0x20) != prefix[i]) return false;
    return true;
}

bool IsHttpAddress(const std::string& url) { return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://"); }

struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET h) : h(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void Reset(HINTERNET next) {
        if (h) InternetCloseHandle(h);
        h = next;
    }
    ~Handle() { Reset(nullptr); }
};

// WinInet finishes a closed request on threads of its own, after our worker has returned;
// unloading this library would unload it under those threads, so it stays loaded.
void PinTransferLibrary() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "wininet.dll", &module);
}

// A session whose every read waits at most the stall window.
HINTERNET OpenSession(int stallSeconds) {
    PinTransferLibrary();
    HINTERNET session = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session) return nullptr;
    DWORD connect = kConnectTimeoutMs;
    DWORD receive = stallSeconds > 0 ? static_cast<DWORD>(stallSeconds) * 1000 : 1000;
    InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
    return session;
}

// Called with every address a redirect leads to; false ends the request.
using RedirectCheck = bool (*)(void* context, const std::string& next);

// Opens the address and follows its redirects here, so that their number and their schemes
// are checked: at most a few, and only to http or https. The final answer stays in request.
bool OpenFollowingRedirects(HINTERNET session, const std::string& url, bool (*stop)(), RedirectCheck check,
                            void* context, Handle& request, DWORD& status) {
    std::string current = url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (stop && stop()) return false;
        request.Reset(InternetOpenUrlA(session, current.c_str(), nullptr, 0, kOpenFlags, 0));
        if (!request.h) return false;
        DWORD size = sizeof status;
        status = 0;
        if (!HttpQueryInfoA(request.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
            return false;
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return true;
        char location[4096];
        DWORD locationSize = sizeof location;
        if (!HttpQueryInfoA(request.h, HTTP_QUERY_LOCATION, location, &locationSize, nullptr)) return false;
        char next[4096];
        DWORD nextSize = sizeof next;
        if (!InternetCombineUrlA(current.c_str(), location, next, &nextSize, ICU_NO_ENCODE)) return false;
        current = next;
        if (!IsHttpAddress(current)) return false;
        if (check && !check(context, current)) return false;
    }
    return false;
}

// The Content-Length of the answer, -1 when it gave none or one that is no number.
int64_t AnnouncedLength(HINTERNET request) {
    char text[32];
    DWORD size = sizeof text;
    if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return -1;
    if (size == 0 || size >= sizeof text) return -1;
    text[size] = '\0';
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    return end && *end == '\0' && value >= 0 ? static_cast<int64_t>(value) : -1;
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

struct Reporter {
    TransferProgress progress;
    void* context;
    std::string text;
    bool Report(uint64_t done, uint64_t total, uint32_t status) {
        return progress(context, Clamp32(done), Clamp32(total), status, text);
    }
    static bool OnRedirect(void* self, const std::string& next) {
        auto* r = static_cast<Reporter*>(self);
        r->text = next;
        return r->Report(0, 0, TRANSFER_REDIRECTING);
    }
};

// Reads through read(buffer, size, got) until it reports the end; false on a read error,
// a refused write, a passed bound or a stop from the progress callback.
template <typename Read>
bool CopyToFile(Read read, HANDLE out, TransferMeter& meter, Reporter& reporter, uint64_t total) {
    std::string storage(kReadBlock, '\0');
    char* block = &storage[0];
    uint64_t done = 0;
    if (!reporter.Report(0, total, TRANSFER_BEGIN)) return false;
    for (;;) {
        DWORD got = 0;
        if (!read(block, kReadBlock, got)) return false;
        if (got == 0) break;
        if (!meter.Update(done + got)) return false;
        DWORD put = 0;
        if (!WriteFile(out, block, got, &put, nullptr) || put != got) return false;
        done += got;
        if (!reporter.Report(done, total, TRANSFER_DOWNLOADING)) return false;
    }
    if (!meter.Complete(done)) return false;
    reporter.Report(done, total ? total : done, TRANSFER_END);
    return true;
}

bool CopyLocalFile(const std::string& path, HANDLE out, TransferMeter& meter, Reporter& reporter) {
    HANDLE in = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileType(in) == FILE_TYPE_DISK && GetFileSizeEx(in, &size) &&
              meter.Announce(static_cast<int64_t>(size.QuadPart));
    if (ok) {
        auto read = [&](char* block, DWORD want, DWORD& got) { return ReadFile(in, block, want, &got, nullptr) != 0; };
        ok = CopyToFile(read, out, meter, reporter, static_cast<uint64_t>(size.QuadPart));
    }
    CloseHandle(in);
    return ok;
}

bool CopyHttp(const std::string& url, HANDLE out, TransferMeter& meter, Reporter& reporter) {
    Handle session(OpenSession(meter.Bounds().stallSeconds));
    if (!session.h) return false;
    if (!reporter.Report(0, 0, TRANSFER_CONNECTING)) return false;
    Handle request;
    DWORD status = 0;
    if (!OpenFollowingRedirects(session.h, url, nullptr, &Reporter::OnRedirect, &reporter, request, status))
        return false;
    if (status >= 400) return false;
    int64_t announced = AnnouncedLength(request.h);
    if (!meter.Announce(announced)) return false;
    // A read waits for its whole block; asked first, it takes only what has arrived, so that a
    // slow drip is measured as it comes.
    auto read = [&](char* block, DWORD want, DWORD& got) {
        DWORD ready = 0;
        got = 0;
        if (!InternetQueryDataAvailable(request.h, &ready, 0, 0)) return false;
        if (ready == 0) return true;
        return InternetReadFile(request.h, block, ready < want ? ready : want, &got) != 0;
    };
    return CopyToFile(read, out, meter, reporter, announced > 0 ? static_cast<uint64_t>(announced) : 0);
}

}  // namespace

bool IsValidUrl(const std::string& url) {
    std::wstring w = Wide(url);
    return IsValidURL(nullptr, w.c_str(), 0) == S_OK;
}

int QueryUrlStatus(const std::string& url, bool (*stop)(), int stallSeconds) {
    Handle session(OpenSession(stallSeconds));
    if (!session.h) return -1;
    Handle request;
    DWORD status = 0;
    if (!OpenFollowingRedirects(session.h, url, stop, nullptr, nullptr, request, status)) return -1;
    return status > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(status);
}

bool TransferUrlToFile(const std::string& url, const std::string& localPath, TransferProgress progress,
                       void* context, const TransferBounds& bounds) {
    HANDLE out = CreateFileA(localPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    TransferMeter meter(bounds);
    Reporter reporter{progress, context, url};
    bool ok = StartsWithNoCase(url, "file://") ? CopyLocalFile(url.substr(7), out, meter, reporter)
                                              : CopyHttp(url, out, meter, reporter);
    if (!CloseHandle(out)) ok = false;
    return ok;
}
