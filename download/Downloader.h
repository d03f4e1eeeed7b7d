// Downloader: one download at a time on a worker thread, reported to a listener on the starting thread.
#pragma once

#include "download/DownloadListener.h"
#include "platform/WorkerThread.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DownloadNotifyWnd;

enum DownloadMessage { WM_DOWNLOAD_PROGRESS = 0x0800, WM_DOWNLOAD_CANCEL = 0x0801, WM_DOWNLOAD_DONE = 0x0802 };

// What a download may fetch and how much of it.
struct DownloadOptions {
    bool digest = false;   // hash the arrived file (SHA-256), off the caller's thread
    uint64_t maxBytes = 0x100000000ull;   // a longer transfer fails (4 GiB unless told)
    bool allowLocal = true;   // whether a file:// address may be fetched at all
    // A cut http or https transfer keeps what arrived beside localPath and resumes from it,
    // now (a few retries) and in a later run (download/PartialDownload.h).
    bool resumable = false;
    // The file at localPath, when an earlier download of the address left it with its
    // validators, is kept as it is while the server answers 304 Not Modified.
    bool revalidate = false;
    // Asks for gzip and decodes it (curl's and WinInet's own decoding); maxBytes bounds both.
    bool compressed = false;
    // With revalidate: a key kept where only the updater writes (the store); the validators kept
    // beside the copy are sealed with it, and only sealed ones are asked with.
    std::string sealKey;
    // Sees the bytes as they arrive; shared with the worker, which may outlive a wait for it.
    std::shared_ptr<IDownloadFollower> follower;
};

// The longest a catalog may be (decoded, and as it came), and its signature.
constexpr uint64_t kCatalogByteLimit = 64ull * 1024 * 1024;
constexpr uint64_t kSignatureByteLimit = 16ull * 1024 * 1024;

class Downloader {
public:
    explicit Downloader(IDownloadListener* listener);
    // Cancels a running download (the listener hears it), then waits a few seconds for every
    // worker this Downloader started, dispatching and dropping their late reports. A worker
    // still blocked in the network after that is left to end by itself (within its stall window).
    virtual ~Downloader();

    // digest: the worker hashes the arrived file (SHA-256) into the result, off this thread.
    bool Start(std::string url, std::string localPath, bool digest = false);
    bool Start(std::string url, std::string localPath, const DownloadOptions& options);
    void Cancel();

    // A transfer that moves less than 1 KiB in this many seconds fails (30 unless set).
    void SetStallWindow(int seconds) { stallSeconds = seconds > 0 ? seconds : 1; }

    bool IsRunning() const { return worker != nullptr; }

    // Waits until every worker started so far has ended and closed its notify window,
    // dispatching the calling thread's messages meanwhile, and joins them; -1: no limit. True
    // when none is left.
    bool WaitForWorkers(int timeoutMs);
    // Joins the workers that have ended, without waiting for any; none of them reports again.
    void JoinEndedWorkers() { ReleaseEndedWorkers(); }

    // Steps used by the notify objects.
    void FinishStep(const DownloadResult& result);
    void ProgressStep(const DownloadProgress& progress);
    ThreadHandle CurrentWorker() const;
    void ForgetWindow(DownloadNotifyWnd* window);

private:
    void ReleaseEndedWorkers();

    IDownloadListener* listener;
    int stallSeconds = 30;
    ThreadHandle worker = nullptr;
    std::vector<DownloadNotifyWnd*> notifyWindows;
    std::vector<WorkerThread> workers;   // every worker not yet released, the current one included
};
