// Downloader: starts and cancels the one download and carries its worker's reports to the listener.
#include "download/Downloader.h"

#include "download/DownloadWorker.h"
#include "platform/MessageBox.h"
#include "platform/MessagePump.h"
#include "platform/ThreadMessages.h"
#include "platform/UrlTransfer.h"

#include <algorithm>
#include <chrono>
#include <utility>

// The per-download object that receives the worker's reports on the starting thread.
class DownloadNotifyWnd {
public:
    explicit DownloadNotifyWnd(Downloader* downloader) : downloader(downloader) {}

    static intptr_t Proc(void* context, unsigned message, void* data) {
        auto* self = static_cast<DownloadNotifyWnd*>(context);
        if (message == NOTIFY_DESTROYED) {
            if (self->downloader) self->downloader->ForgetWindow(self);
            delete self;
            return 0;
        }
        Downloader* d = self->downloader;
        if (!d) return 0;
        if (message == WM_DOWNLOAD_PROGRESS) {
            const auto* report = static_cast<const DownloadProgress*>(data);
            // A report of a worker that is no longer current is dropped.
            if (!report->worker || report->worker != d->CurrentWorker()) return 0;
            DownloadProgress copy = *report;
            d->ProgressStep(copy);
        } else if (message == WM_DOWNLOAD_DONE) {
            const auto* report = static_cast<const DownloadResult*>(data);
            if (!report->worker || report->worker != d->CurrentWorker()) return 0;
            DownloadResult copy = *report;
            d->FinishStep(copy);
        }
        return 0;
    }

    Downloader* downloader;
    NotifyHandle handle = nullptr;
};

Downloader::Downloader(IDownloadListener* listener) : listener(listener) {}

namespace {
// How long teardown waits for cancelled workers; one blocked in a silent server's read is left.
constexpr int kTeardownLimitMs = 5000;
}   // namespace

Downloader::~Downloader() {
    // A listener may start again from inside the cancellation's OnFinished.
    while (worker) Cancel();
    bool ended = WaitForWorkers(kTeardownLimitMs);
    for (DownloadNotifyWnd* w : notifyWindows) w->downloader = nullptr;
    // A cancelled worker sends nothing more; one that has not ended is left, and our code stays
    // loaded under it.
    for (WorkerThread& t : workers)
        if (ended || t.Done())
            t.Join();
        else
            t.Leave();
}

bool Downloader::Start(std::string url, std::string localPath, bool digest) {
    DownloadOptions options;
    options.digest = digest;
    return Start(std::move(url), std::move(localPath), options);
}

bool Downloader::Start(std::string url, std::string localPath, const DownloadOptions& options) {
    if (worker) return false;
    if (url.empty() || !IsValidUrl(url)) {
        ShowMessageBox("Invalid URL", "Error", MB_BUTTONS_OK, MB_ICON_STOP);
        return false;
    }
    ReleaseEndedWorkers();
    // Without its notify object a worker's reports would reach nobody: no download then.
    auto* window = new DownloadNotifyWnd(this);
    window->handle = CreateNotifyObject(&DownloadNotifyWnd::Proc, window);
    if (!window->handle) {
        delete window;
        ShowMessageBox("Error creating window", "Error", MB_BUTTONS_OK, MB_ICON_STOP);
        return false;
    }
    notifyWindows.push_back(window);
    auto* job = new DownloadJob{window->handle, url, localPath};
    job->digest = options.digest;
    job->allowLocal = options.allowLocal;
    job->resumable = options.resumable;
    job->revalidate = options.revalidate;
    job->compressed = options.compressed;
    job->sealKey = options.sealKey;
    job->follower = options.follower;
    job->bounds.maxBytes = options.maxBytes;
    job->bounds.stallSeconds = stallSeconds;
    // Its reports reach this thread only when it dispatches, after worker is set.
    WorkerThread thread;
    if (!thread.Start([job] { DownloadThreadProc(job); })) {
        delete job;
        PostNotifyClose(window->handle);
        ShowMessageBox("Error creating thread", "Error", MB_BUTTONS_OK, MB_ICON_STOP);
        return false;
    }
    worker = thread.Handle();
    workers.push_back(std::move(thread));
    listener->OnConnecting(url, localPath);
    return true;
}

void Downloader::Cancel() {
    if (!worker) return;
    PostWorkerMessage(worker, WM_DOWNLOAD_CANCEL);
    DownloadResult result;
    result.message = "Download cancelled.";
    result.code = DOWNLOAD_CANCELLED;
    FinishStep(result);
}

bool Downloader::WaitForWorkers(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    auto left = [&]() -> int {
        if (timeoutMs < 0) return -1;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        return ms < 0 ? 0 : static_cast<int>(ms);
    };
    for (;;) {
        bool ended = std::all_of(workers.begin(), workers.end(), [](const WorkerThread& t) { return t.Done(); });
        // Every worker posts its close request before it ends; those are dispatched here too.
        if (ended && notifyWindows.empty()) return true;
        int ms = left();
        if (ms == 0) return false;
        PumpMessages(ms < 0 || ms > 10 ? 10 : ms);
    }
}

void Downloader::ReleaseEndedWorkers() {
    // No dispatching here: Start must not run other handlers.
    workers.erase(std::remove_if(workers.begin(), workers.end(), [](const WorkerThread& t) { return t.Done(); }),
                  workers.end());
}

void Downloader::FinishStep(const DownloadResult& result) {
    worker = nullptr;
    listener->OnFinished(result);
}

void Downloader::ProgressStep(const DownloadProgress& progress) { listener->OnProgress(progress); }

ThreadHandle Downloader::CurrentWorker() const { return worker; }

void Downloader::ForgetWindow(DownloadNotifyWnd* window) {
    notifyWindows.erase(std::remove(notifyWindows.begin(), notifyWindows.end(), window), notifyWindows.end());
}
