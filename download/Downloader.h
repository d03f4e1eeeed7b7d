// Downloader: one download at a time on a worker thread, reported to a listener on the starting thread.
#pragma once

#include "engine/UpdaterInterfaces.h"

#include <string>
#include <vector>

class DownloadNotifyWnd;
struct DownloadWorker;

enum DownloadMessage {
    WM_DOWNLOAD_PROGRESS = 0x0800,
    WM_DOWNLOAD_CANCEL = 0x0801,
    WM_DOWNLOAD_DONE = 0x0802
};

class Downloader {
public:
    explicit Downloader(IDownloadListener* listener);
    virtual ~Downloader();

    bool Start(std::string url, std::string localPath);
    void Cancel();

    bool IsRunning() const { return worker != nullptr; }

    // Steps used by the notify objects.
    void FinishStep(const DownloadResult& result);
    void ProgressStep(const DownloadProgress& progress);
    ThreadHandle CurrentWorker() const;
    void ForgetWindow(DownloadNotifyWnd* window);

private:
    IDownloadListener* listener;
    DownloadWorker* worker = nullptr;
    std::vector<DownloadNotifyWnd*> notifyWindows;
};
