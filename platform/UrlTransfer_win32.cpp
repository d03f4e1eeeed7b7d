// Windows URL services: IsValidURL, and the status check and transfer over WinInet (on a thread of their own) without its cache.
#include "platform/UrlTransfer.h"

#include "platform/EventLog.h"
#include "platform/TransferHeaders.h"
#include "platform/ThreadMessages.h"
#include "platform/WorkerThread.h"

#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kConnectTimeoutMs = 15000;
constexpr DWORD kReadBlock = 64 * 1024;   // a local file's reads
// Bytes from the network are handed over in blocks of up to this much: one write, one look by
// the observer and one wake-up for each, not one for every read.
constexpr size_t kHandBlock = 1024 * 1024;
// Progress reports while bytes flow are this far apart at least: enough for a moving bar, and
// the dialog's thread is not woken for every block.
constexpr auto kReportEvery = std::chrono::milliseconds(250);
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

bool IsHttpAddress(const std::string& url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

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

// Every wait of the handle is bounded: connecting, and each send and receive by the stall window.
void SetTimeouts(HINTERNET handle, int stallSeconds) {
    DWORD connect = kConnectTimeoutMs;
    DWORD receive = stallSeconds > 0 ? static_cast<DWORD>(stallSeconds) * 1000 : 1000;
    InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
}

HINTERNET OpenSession(int stallSeconds) {
    PinTransferLibrary();
    const std::string agent = TransferAgent();
    HINTERNET session = InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session) SetTimeouts(session, stallSeconds);
    return session;
}

// WinInet's errors for a certificate it will not trust: an unknown authority, a wrong name or
// date, a revoked or otherwise invalid one.
bool IsCertificateError(DWORD error) {
    return error == 12045 || error == 12037 || error == 12038 || error == 12169 || error == 12170 || error == 12175 ||
           error == 12057;
}

// Called with every address a redirect leads to; false ends the request.
using RedirectCheck = bool (*)(void* context, const std::string& next);

// Opens the address and follows its redirects here, so that their number and their schemes
// are checked: at most a few, and only to http or https. The final answer stays in request.
bool OpenFollowingRedirects(HINTERNET session, const std::string& url, const std::string& headers, RedirectCheck check,
                            void* context, Handle& request, DWORD& status) {
    std::string current = url;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        request.Reset(InternetOpenUrlA(session, current.c_str(), headers.empty() ? nullptr : headers.c_str(),
                                       static_cast<DWORD>(headers.size()), kOpenFlags, 0));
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
        // An https address never leads to a plain http one: the secret of the first would travel openly.
        if (StartsWithNoCase(current, "https://") && !StartsWithNoCase(next, "https://")) {
            LogEvent("request for " + url + ": a redirect away from https to " + std::string(next) + " is refused");
            return false;
        }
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

// A header of the answer as text; empty when it has none.
std::string AnswerHeader(HINTERNET request, DWORD which) {
    char text[1024];
    DWORD size = sizeof text - 1;
    if (!HttpQueryInfoA(request, which, text, &size, nullptr) || size >= sizeof text) return std::string();
    return std::string(text, size);
}

uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

struct Reporter {
    TransferProgress progress;
    void* context;
    std::string text;
    std::chrono::steady_clock::time_point last{};
    uint64_t reported = 0;   // the count of the last report
    bool Report(uint64_t done, uint64_t total, uint32_t status) {
        last = std::chrono::steady_clock::now();
        reported = done;
        return progress(context, Clamp32(done), Clamp32(total), status, text);
    }
    // A report of bytes that arrived: the first at once, then at most one every kReportEvery.
    // false only when the callback asked to stop.
    bool Moved(uint64_t done, uint64_t total) {
        if (done == reported) return true;
        if (reported > 0 && std::chrono::steady_clock::now() - last < kReportEvery) return true;
        return Report(done, total, TRANSFER_DOWNLOADING);
    }
    static bool OnRedirect(void* self, const std::string& next) {
        auto* r = static_cast<Reporter*>(self);
        r->text = next;
        return r->Report(0, 0, TRANSFER_REDIRECTING);
    }
};

// The local file and whoever watches the bytes that go into it.
struct Sink {
    HANDLE file;
    const TransferObserver& observer;
    bool Write(const char* data, DWORD size) {
        DWORD put = 0;
        if (!WriteFile(file, data, size, &put, nullptr) || put != size) return false;
        if (size > 0 && observer) observer(data, size);
        return true;
    }
};

// Writes a network transfer's blocks to the file, in order, on a thread of its own while the
// transfer's thread hands the next block to the observer: on one thread the two took turns, and
// each costs about what the read does. At most kPending blocks wait; a failed write is told at
// the next Put or at Finish. Without a thread the blocks are written at once.
class BlockWriter {
public:
    // done takes each block once it is written.
    BlockWriter(HANDLE file, std::function<void(std::string&&)> done) : file(file), done(std::move(done)) {
        thread.Start([this] { Run(); });
    }
    ~BlockWriter() { Finish(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // False once a write failed.
    bool Put(std::string&& block) {
        if (!thread.Held()) {
            if (!WriteWhole(block)) return false;
            done(std::move(block));
            return true;
        }
        std::unique_lock<std::mutex> hold(lock);
        room.wait(hold, [&] { return failed || pending.size() < kPending; });
        if (failed) return false;
        pending.push_back(std::move(block));
        work.notify_all();
        return true;
    }

    // Waits until every block is written; false when one was not.
    bool Finish() {
        if (thread.Held()) {
            {
                std::lock_guard<std::mutex> hold(lock);
                ending = true;
                work.notify_all();
            }
            thread.Join();
        }
        return !failed;
    }

private:
    static constexpr size_t kPending = 2;

    bool WriteWhole(const std::string& block) {
        DWORD put = 0;
        const DWORD size = static_cast<DWORD>(block.size());
        if (WriteFile(file, block.data(), size, &put, nullptr) && put == size) return true;
        failed = true;
        return false;
    }

    void Run() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            work.wait(hold, [&] { return ending || !pending.empty(); });
            if (pending.empty()) return;
            std::string block = std::move(pending.front());
            hold.unlock();
            // After a failure the rest is dropped: the transfer fails at its next step.
            const bool written = !failed && WriteWhole(block);
            if (written) done(std::move(block));
            hold.lock();
            pending.pop_front();
            room.notify_all();
        }
    }

    HANDLE file;
    std::function<void(std::string&&)> done;
    std::mutex lock;
    std::condition_variable work;   // the writer's: a block is waiting, or the end came
    std::condition_variable room;   // the transfer's: a block was written
    std::deque<std::string> pending;
    bool ending = false;
    std::atomic<bool> failed{false};
    WorkerThread thread;   // last: it ends before what it uses goes
};

// Reads through read(buffer, size, got) until it reports the end; false on a read error,
// a refused write, a passed bound or a stop from the progress callback.
template <typename Read>
bool CopyToFile(Read read, Sink& out, TransferMeter& meter, Reporter& reporter, uint64_t total) {
    std::string storage(kReadBlock, '\0');
    char* block = &storage[0];
    uint64_t done = 0;
    if (!reporter.Report(0, total, TRANSFER_BEGIN)) return false;
    for (;;) {
        DWORD got = 0;
        if (!read(block, kReadBlock, got)) return false;
        if (got == 0) break;
        if (!meter.Update(done + got)) return false;
        if (!out.Write(block, got)) return false;
        done += got;
        if (!reporter.Moved(done, total)) return false;
    }
    if (!meter.Complete(done)) return false;
    reporter.Report(done, total ? total : done, TRANSFER_END);
    return true;
}

bool CopyLocalFile(const std::string& path, Sink& out, TransferMeter& meter, Reporter& reporter) {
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

// How much the next read of a body asks for. A read waits for its whole block, and what it has
// taken meanwhile is seen by nobody, the stall rule included. So while bytes come slowly every
// read is asked for with InternetQueryDataAvailable first and takes only what has arrived (under
// Wine never more than its 8 KiB buffer); while they come fast, a read asks for what arrives in
// about kStreamMs at the rate just seen, 64 KiB to 1 MiB, which it finds waiting. A read that
// took longer lowers the rate, and below 64 KiB in kStreamMs the asking starts again.
class ReadPace {
public:
    // The block the next read takes without asking; 0: ask first.
    DWORD Streaming() const { return block; }

    void Took(DWORD got) {
        Clock::time_point now = Clock::now();
        spanBytes += got;
        auto span = std::chrono::duration_cast<std::chrono::microseconds>(now - spanStart).count();
        if (span < kSpanUs) return;   // too short to tell a rate
        uint64_t next = spanBytes * kStreamMs * 1000 / static_cast<uint64_t>(span);
        block = next < kMinStream ? 0 : next > kHandBlock ? static_cast<DWORD>(kHandBlock) : static_cast<DWORD>(next);
        spanBytes = 0;
        spanStart = now;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr uint64_t kStreamMs = 25;
    static constexpr uint64_t kMinStream = 64 * 1024;
    static constexpr long long kSpanUs = 10000;
    DWORD block = 0;
    uint64_t spanBytes = 0;
    Clock::time_point spanStart = Clock::now();
};

class Conversation;
// Takes a kept status request off the list; false when a transfer has taken it already.
bool Unkeep(const Conversation* talk);

// One HTTP conversation (opening, redirects, reads) on a thread of its own. The caller takes its
// events in short waits, so that it stays answerable to stop requests and to the stall window
// even when a WinInet call never returns (Wine's honours no receive timeout). A conversation that
// is given up ends by itself whenever its call returns, and frees what it holds then.
class Conversation {
public:
    enum Kind { REDIRECT, ANSWER, DATA, END, FAILED };
    struct Event {
        Kind kind = FAILED;
        std::string text;   // REDIRECT: the next address; DATA: the bytes
        DWORD status = 0;   // ANSWER; FAILED: the WinInet error, 12045 for a refused certificate
        int64_t length = -1;   // ANSWER: the Content-Length, -1 for none
        std::string etag, lastModified, contentRange;   // ANSWER
        bool encoded = false;   // ANSWER: a Content-Encoding, decoded by WinInet
    };

    // body: read the content after the answer; without, the request waits after it for a
    // transfer to take it over (Resume). Null when no thread could be had.
    // headers: request lines of its own (each ended by CRLF), sent on every hop.
    static std::shared_ptr<Conversation> Start(const std::string& url, int stallSeconds, bool body,
                                               const std::string& headers) {
        auto talk = std::make_shared<Conversation>();
        if (!talk->thread.Start(
                    [talk, url, stallSeconds, body, headers] { talk->Run(url, stallSeconds, body, headers); }))
            return nullptr;
        return talk;
    }

    // The next event within ms milliseconds; false when none came. A block of bytes that is
    // still growing is taken when the wait is over: bytes wait no longer than that.
    bool Next(Event& event, int ms) {
        std::unique_lock<std::mutex> hold(lock);
        wanted.wait_for(hold, std::chrono::milliseconds(ms), [&] { return Ready(); });
        if (events.empty()) return false;
        event = std::move(events.front());
        events.pop_front();
        if (event.kind == DATA) queued -= event.text.size();
        room.notify_all();
        return true;
    }

    // A DATA event's block, done with, for the thread's next one: a fresh block of a megabyte is
    // memory the system maps page by page, for every block of the transfer.
    void Recycle(std::string&& block) {
        std::lock_guard<std::mutex> hold(lock);
        if (spare.size() >= kSpare || block.capacity() < kHandBlock) return;
        block.clear();
        spare.push_back(std::move(block));
    }

    // A status request is on the list of kept ones: its wait for a transfer starts now.
    void MarkKept() {
        std::lock_guard<std::mutex> hold(lock);
        kept = true;
        room.notify_all();
    }

    // The content of a status request is read after all, for the transfer that took it over.
    void Resume() {
        std::lock_guard<std::mutex> hold(lock);
        resumed = true;
        room.notify_all();
    }

    // What the events said before the answer was taken: the redirects' addresses, the answer.
    std::vector<std::string> Hops() {
        std::lock_guard<std::mutex> hold(lock);
        return hops;
    }
    Event Answer() {
        std::lock_guard<std::mutex> hold(lock);
        return answer;
    }

    // The thread stops at its next step. One that does not within a moment is stuck in a call
    // that may never return: it is left, and the code it runs stays loaded for good.
    void Abandon() {
        std::unique_lock<std::mutex> hold(lock);
        abandoned = true;
        room.notify_all();
        bool stopped = wanted.wait_for(hold, std::chrono::milliseconds(kAbandonWaitMs), [&] { return ended; });
        hold.unlock();
        if (stopped)
            thread.Join();
        else
            thread.Leave();
    }

private:
    static constexpr size_t kQueued = 8;   // events read ahead of the caller
    static constexpr size_t kQueuedBytes = 2 * kHandBlock;   // bytes read ahead of the caller
    static constexpr size_t kSpare = 4;   // blocks kept for reuse
    static constexpr int kAbandonWaitMs = 2000;
    // How long a status request waits for its transfer; the worker starts it at once.
    static constexpr int kKeepMs = 1000;

    // Whether the caller may take the first event before its wait is over: any but a block of
    // bytes that is still growing.
    bool Ready() const {
        return !events.empty() &&
               (events.front().kind != DATA || events.size() > 1 || events.front().text.size() >= kHandBlock);
    }

    // False once the caller has given up; waits while the caller is behind.
    bool Post(Event event) {
        std::unique_lock<std::mutex> hold(lock);
        room.wait(hold, [&] { return abandoned || events.size() < kQueued; });
        if (abandoned) return false;
        if (event.kind == REDIRECT) hops.push_back(event.text);
        if (event.kind == ANSWER) answer = event;
        events.push_back(std::move(event));
        wanted.notify_all();
        return true;
    }

    // After the answer of a status request: true once a transfer takes the content over. One
    // that nobody takes in time ends here, by itself, and no caller waits for it any more.
    bool AwaitTakeOver() {
        std::unique_lock<std::mutex> hold(lock);
        auto taken = [&] { return abandoned || resumed; };
        room.wait(hold, [&] { return kept || taken(); });
        if (!room.wait_for(hold, std::chrono::milliseconds(kKeepMs), taken)) {
            hold.unlock();
            if (Unkeep(this)) {
                thread.Leave();
                return false;
            }
            hold.lock();
            room.wait(hold, taken);   // a transfer took it just now
        }
        return !abandoned;
    }

    // Adds the bytes to the last block while it has room, so the caller takes them merged.
    bool PostBytes(const char* data, size_t size) {
        std::unique_lock<std::mutex> hold(lock);
        room.wait(hold, [&] { return abandoned || (events.size() < kQueued && queued < kQueuedBytes); });
        if (abandoned) return false;
        bool fresh = events.empty() || events.back().kind != DATA || events.back().text.size() + size > kHandBlock;
        if (fresh) {
            Event block;
            block.kind = DATA;
            if (spare.empty()) {
                block.text.reserve(kHandBlock);
            } else {
                block.text = std::move(spare.back());
                spare.pop_back();
            }
            events.push_back(std::move(block));
        }
        std::string& block = events.back().text;
        block.append(data, size);
        queued += size;
        if (fresh || block.size() >= kHandBlock) wanted.notify_all();
        return true;
    }

    static bool OnRedirect(void* self, const std::string& next) {
        Event event;
        event.kind = REDIRECT;
        event.text = next;
        return static_cast<Conversation*>(self)->Post(std::move(event));
    }

    void Run(const std::string& url, int stallSeconds, bool body, const std::string& headers) {
        Event last;
        last.kind = Talk(url, stallSeconds, body, headers) ? END : FAILED;
        if (last.kind == FAILED) last.status = GetLastError();
        Post(std::move(last));
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
        wanted.notify_all();
    }

    bool Talk(const std::string& url, int stallSeconds, bool body, const std::string& headers) {
        Handle session(OpenSession(stallSeconds));
        if (!session.h) return false;
        Handle request;
        Event answer;
        answer.kind = ANSWER;
        if (headers.find("Accept-Encoding:") != std::string::npos) {
            BOOL decode = TRUE;   // WinInet's own gzip decoding
            InternetSetOptionA(session.h, INTERNET_OPTION_HTTP_DECODING, &decode, sizeof decode);
        }
        if (!OpenFollowingRedirects(session.h, url, headers, &Conversation::OnRedirect, this, request, answer.status))
            return false;
        SetTimeouts(request.h, stallSeconds);   // not every WinInet passes the session's on
        answer.length = AnnouncedLength(request.h);
        answer.etag = AnswerHeader(request.h, HTTP_QUERY_ETAG);
        answer.lastModified = AnswerHeader(request.h, HTTP_QUERY_LAST_MODIFIED);
        answer.contentRange = AnswerHeader(request.h, HTTP_QUERY_CONTENT_RANGE);
        const std::string encoding = AnswerHeader(request.h, HTTP_QUERY_CONTENT_ENCODING);
        answer.encoded = !encoding.empty() && encoding != "identity";
        if (!Post(std::move(answer))) return false;
        if (!body && !AwaitTakeOver()) return true;
        std::string block(kHandBlock, '\0');
        ReadPace pace;
        for (;;) {
            DWORD want = pace.Streaming(), got = 0;
            if (want == 0 && !InternetQueryDataAvailable(request.h, &want, 0, 0)) return false;
            if (want > kHandBlock) want = kHandBlock;
            if (want > 0 && !InternetReadFile(request.h, &block[0], want, &got)) return false;
            if (got == 0) return true;
            pace.Took(got);
            if (!PostBytes(block.data(), got)) return false;
        }
    }

    std::mutex lock;
    std::condition_variable wanted;   // the caller's: an event is ready, or the thread ended
    std::condition_variable room;   // the thread's: the caller took an event, or gave up
    std::deque<Event> events;
    std::vector<std::string> spare;   // emptied blocks of kHandBlock, for PostBytes
    size_t queued = 0;   // bytes in the DATA events
    std::vector<std::string> hops;   // every REDIRECT's address, in order
    Event answer;   // the ANSWER
    bool kept = false;   // on the list of kept status requests
    bool resumed = false;
    bool abandoned = false;
    bool ended = false;
    WorkerThread thread;
};

// Gives the conversation up when the caller is done with it, however it ended.
struct Abandoning {
    std::shared_ptr<Conversation> talk;
    ~Abandoning() {
        if (talk) talk->Abandon();
    }
};

// Status requests whose content is still unread, each kept for the transfer of its address that
// its thread starts next: Wine's WinInet reads the whole content of a request closed unread away,
// 1 KiB a call, which takes seconds on a fast link. Never freed: a thread may look at it at exit.
struct KeptRequest {
    DWORD thread;
    std::string url;
    std::string headers;
    int stallSeconds;
    std::shared_ptr<Conversation> talk;
};
std::mutex keptLock;
std::vector<KeptRequest>& Kept() {
    static auto* kept = new std::vector<KeptRequest>;
    return *kept;
}

bool Unkeep(const Conversation* talk) {
    std::lock_guard<std::mutex> hold(keptLock);
    std::vector<KeptRequest>& kept = Kept();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->talk.get() != talk) continue;
        kept.erase(it);
        return true;
    }
    return false;
}

// The kept request of this thread for the address, null when there is none; taken off the list.
std::shared_ptr<Conversation> TakeKept(const std::string& url, const std::string& headers, int stallSeconds, bool any) {
    std::lock_guard<std::mutex> hold(keptLock);
    std::vector<KeptRequest>& kept = Kept();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->thread != GetCurrentThreadId() ||
            (!any && (it->url != url || it->headers != headers || it->stallSeconds != stallSeconds)))
            continue;
        std::shared_ptr<Conversation> talk = std::move(it->talk);
        kept.erase(it);
        return talk;
    }
    return nullptr;
}

void Keep(const std::string& url, const std::string& headers, int stallSeconds, std::shared_ptr<Conversation> talk) {
    // One request kept a thread at most: an older one (its transfer never came) is given up.
    Abandoning older{TakeKept(url, headers, stallSeconds, true)};
    Conversation* waiting = talk.get();
    {
        std::lock_guard<std::mutex> hold(keptLock);
        Kept().push_back(KeptRequest{GetCurrentThreadId(), url, headers, stallSeconds, std::move(talk)});
    }
    waiting->MarkKept();
}

// Feeds the observer the kept bytes it has not seen, from the file itself, and leaves the file's
// position at their end.
bool FeedKept(HANDLE file, uint64_t from, uint64_t to, const TransferObserver& observer) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(from);
    if (observer && from < to) {
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
        std::string storage(kReadBlock, '\0');
        while (from < to) {
            DWORD want = static_cast<DWORD>(std::min<uint64_t>(kReadBlock, to - from)), got = 0;
            if (!ReadFile(file, &storage[0], want, &got, nullptr) || got == 0) return false;
            observer(storage.data(), got);
            from += got;
        }
    }
    at.QuadPart = static_cast<LONGLONG>(to);
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

bool CopyHttp(const std::string& url, Sink& out, TransferMeter& meter, Reporter& reporter,
              const TransferRequest& resume, TransferAnswer& told) {
    if (!reporter.Report(0, 0, TRANSFER_CONNECTING)) return false;
    const int stallSeconds = meter.Bounds().stallSeconds;
    const std::string headers = RequestLines(resume, true);
    Abandoning guard{TakeKept(url, headers, stallSeconds, false)};
    bool takenOver = guard.talk != nullptr;
    if (!takenOver) guard.talk = Conversation::Start(url, stallSeconds, true, headers);
    if (!guard.talk) return false;
    // Ends before the conversation is given up: its blocks go back to it.
    BlockWriter writer(out.file, [&guard](std::string&& block) { guard.talk->Recycle(std::move(block)); });
    uint64_t done = 0, total = 0, base = 0;   // done: this answer's bytes; base: those kept before them
    auto answered = [&](const Conversation::Event& event) {
        told.status = static_cast<int>(event.status);
        told.validator = ChooseValidator(event.etag, event.lastModified);
        told.etag = event.etag;
        told.lastModified = event.lastModified;
        const bool asked = resume.resumeFrom > 0 && IsUsableValidator(resume.validator);
        if (event.status == 304 && IsConditional(resume)) return reporter.Report(0, 0, TRANSFER_BEGIN);
        if (event.status == 206 && asked) {
            uint64_t first = 0;
            int64_t whole = -1;
            if (!ContinuesKeptPart(resume, told.validator, event.contentRange, event.length, first, whole)) {
                told.startOver = true;
                return false;
            }
            told.start = base = first;
            told.total = whole;
            if (!FeedKept(out.file, resume.observed, first, out.observer)) return false;
        } else if (event.status >= 200 && event.status < 300 && event.status != 206) {
            told.total = event.length;
            if (asked) {
                // The server sends the whole file: what the observer saw is taken back by answered.
                if (resume.observed > 0 && !resume.answered) {
                    LogEvent("resume refused: the file changed on the server");
                    return false;
                }
                LARGE_INTEGER zero;
                zero.QuadPart = 0;
                if (!SetFilePointerEx(out.file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(out.file)) return false;
            }
        } else {
            told.startOver = event.status == 416 && asked;
            return false;
        }
        if (resume.answered && !resume.answered(told)) return false;
        // A decoded body is longer than the length announced for the wire: that length is held
        // to the limit, the decoded bytes as they come.
        if (event.encoded) {
            if (event.length >= 0 && static_cast<uint64_t>(event.length) > meter.Bounds().maxBytes) return false;
            return reporter.Report(0, 0, TRANSFER_BEGIN);
        }
        if (!meter.Announce(event.length >= 0 ? static_cast<int64_t>(base) + event.length : -1)) return false;
        total = event.length > 0 ? base + static_cast<uint64_t>(event.length) : 0;
        return reporter.Report(base, total, TRANSFER_BEGIN);
    };
    if (takenOver) {
        // The status request's redirects and answer, reported as a request of its own would.
        for (const std::string& next : guard.talk->Hops()) {
            reporter.text = next;
            if (!reporter.Report(0, 0, TRANSFER_REDIRECTING)) return false;
        }
        if (!answered(guard.talk->Answer())) return false;
        guard.talk->Resume();
    }
    auto quiet = std::chrono::steady_clock::now();
    for (;;) {
        Conversation::Event event;
        if (!guard.talk->Next(event, 100)) {
            // Nothing arrived: the stall rule holds, a report held back goes out, and about once
            // a second a stop is asked for.
            if (!meter.Update(base + done)) return false;
            if (!reporter.Moved(base + done, total)) return false;
            if (std::chrono::steady_clock::now() - quiet >= std::chrono::seconds(1)) {
                quiet = std::chrono::steady_clock::now();
                if (!reporter.Report(base + done, total, TRANSFER_OTHER)) return false;
            }
            continue;
        }
        quiet = std::chrono::steady_clock::now();
        switch (event.kind) {
        case Conversation::REDIRECT:
            reporter.text = event.text;
            if (!reporter.Report(0, 0, TRANSFER_REDIRECTING)) return false;
            break;
        case Conversation::ANSWER:
            if (!answered(event)) return false;
            break;
        case Conversation::DATA: {
            DWORD size = static_cast<DWORD>(event.text.size());
            if (!meter.Update(base + done + size)) return false;
            if (size > 0 && out.observer) out.observer(event.text.data(), size);
            if (!writer.Put(std::move(event.text))) return false;
            done += size;
            if (!reporter.Moved(base + done, total)) return false;
            break;
        }
        case Conversation::END:
            if (!writer.Finish() || !meter.Complete(base + done)) return false;
            reporter.Report(base + done, total ? total : base + done, TRANSFER_END);
            return true;
        default:
            // No status request came first: the transfer's own failure gives the cause.
            LogEvent("transfer of " + url + " failed: WinInet error " + std::to_string(event.status));
            if (IsCertificateError(event.status)) told.status = kCertificateRefused;
            return false;
        }
    }
}

}   // namespace

bool IsValidUrl(const std::string& url) {
    std::wstring w = Wide(url);
    return IsValidURL(nullptr, w.c_str(), 0) == S_OK;
}

int QueryUrlStatus(const std::string& url, bool (*stop)(), int stallSeconds) {
    return QueryUrlStatus(url, stop, stallSeconds, TransferRequest());
}

int QueryUrlStatus(const std::string& url, bool (*stop)(), int stallSeconds, const TransferRequest& resume) {
    const std::string headers = RequestLines(resume, true);
    Abandoning guard{Conversation::Start(url, stallSeconds, false, headers)};
    if (!guard.talk) return -1;
    const auto limit = std::chrono::seconds(stallSeconds > 0 ? stallSeconds : 1);
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        if (stop && stop()) return -1;
        Conversation::Event event;
        if (!guard.talk->Next(event, 100)) {
            if (std::chrono::steady_clock::now() - last >= limit) return -1;
            continue;
        }
        last = std::chrono::steady_clock::now();
        if (event.kind == Conversation::ANSWER) {
            LogEvent("status request for " + url + ": HTTP " + std::to_string(event.status));
            // A good answer's content is what the transfer that follows wants: the request waits for it.
            if (((event.status >= 200 && event.status <= 299) || (event.status == 304 && IsConditional(resume))) &&
                !(stop && stop()))
                Keep(url, headers, stallSeconds, std::move(guard.talk));
            return event.status > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(event.status);
        }
        if (event.kind != Conversation::REDIRECT) {
            LogEvent("status request for " + url + " failed: WinInet error " + std::to_string(event.status));
            return IsCertificateError(event.status) ? kCertificateRefused : -1;
        }
    }
}

namespace {

// The file the bytes go to: a new one, or the kept part of a resume, opened without following a
// link and only when it is a plain file of the size kept.
HANDLE OpenTarget(const std::string& localPath, const TransferRequest& resume) {
    // Shared as a POSIX file is: two updaters may fetch into one download folder at once.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (resume.resumeFrom > 0 || resume.existing) {
        HANDLE file = CreateFileA(localPath.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (file != INVALID_HANDLE_VALUE && GetFileType(file) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(file, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
            ((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow) == resume.resumeFrom &&
            (resume.resumeFrom == 0 || IsUsableValidator(resume.validator)))
            return file;
        LogEvent("cannot resume " + localPath + ": not the kept part it should be");
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    // A new file only: nothing planted at the name (a file, a link) is written through.
    HANDLE file = CreateFileA(localPath.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        LogEvent("cannot write " + localPath + " (error " + std::to_string(GetLastError()) + ")");
    return file;
}

}   // namespace

bool TransferUrlToFile(const std::string& url, const std::string& localPath, TransferProgress progress, void* context,
                       const TransferBounds& bounds, const TransferObserver& observer, const TransferRequest& resume,
                       TransferAnswer& answer) {
    answer = TransferAnswer();
    const bool local = StartsWithNoCase(url, "file://");
    if (local && resume.resumeFrom > 0) return false;
    HANDLE out = OpenTarget(localPath, resume);
    if (out == INVALID_HANDLE_VALUE) return false;
    TransferMeter meter(bounds);
    Reporter reporter{progress, context, url};
    Sink sink{out, observer};
    bool ok = local ? CopyLocalFile(url.substr(7), sink, meter, reporter)
                    : CopyHttp(url, sink, meter, reporter, resume, answer);
    if (!CloseHandle(out)) ok = false;
    if (!ok) LogEvent("transfer of " + url + " to " + localPath + " failed");
    return ok;
}
