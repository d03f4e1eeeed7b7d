// Downloader: one download at a time on a worker thread, reported to a listener on the starting thread.
#pragma once

#include "download/DownloadListener.h"

#include <string>
#include <vector>

class DownloadNotifyWnd;

enum DownloadMessage {
    WM_DOWNLOAD_PROGRESS = 0x0800,
    WM_DOWNLOAD_CANCEL = 0x0801,
    WM_DOWNLOAD_DONE = 0x0802
};

class Downloader {
public:
    explicit Downloader(IDownloadListener* listener);
    // Cancels a running download (the listener hears it), then waits for every worker this
    // Downloader started, dispatching and dropping their late reports.
    virtual ~Downloader();

    // digest: the worker hashes the arrived file (SHA-256) into the result, off this thread.
    bool Start(std::string url, std::string localPath, bool digest = false);
    void Cancel();

    bool IsRunning() const { return worker != nullptr; }

    // Waits until every worker started so far has ended and closed its notify window,
    // dispatching the calling thread's messages meanwhile; -1: no limit. True when none is left.
    bool WaitForWorkers(int timeoutMs);

    // Steps used by the notify objects.
    void FinishStep(const DownloadResult& result);
    void ProgressStep(const DownloadProgress& progress);
    ThreadHandle CurrentWorker() const;
    void ForgetWindow(DownloadNotifyWnd* window);

private:
    void ReleaseEndedWorkers();

    IDownloadListener* listener;
    ThreadHandle worker = nullptr;
    std::vector<DownloadNotifyWnd*> notifyWindows;
    std::vector<ThreadHandle> workers;   // every worker not yet released, the current one included
};
