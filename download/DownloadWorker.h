// The worker side of a download: its job, its procedure, the cancel check, the reachability test, the progress relay.
#pragma once

#include "download/DownloadListener.h"
#include "platform/ThreadMessages.h"
#include "platform/TransferMeter.h"

#include <cstdint>
#include <memory>
#include <string>

// Handed to the worker by Downloader::Start; owned and freed by the worker.
struct DownloadJob {
    NotifyHandle notifyWindow;
    std::string url;
    std::string localPath;
    bool digest = false;   // hash the bytes as they are written
    bool allowLocal = true;
    bool resumable = false;   // a cut transfer is kept for a resume, and resumed
    bool revalidate = false;   // the copy at localPath is asked about again and kept on a 304
    bool compressed = false;   // gzip asked for and decoded
    std::string sealKey;   // seals the copy's validators (DownloadOptions::sealKey)
    TransferBounds bounds;
    std::shared_ptr<IDownloadFollower> follower;
};

// The worker thread's procedure: checks, transfer, one report; returns 0.
unsigned DownloadThreadProc(void* job);

// Whether a WM_DOWNLOAD_CANCEL waits in the calling thread's queue (left there); sets
// result.code to DOWNLOAD_CANCELLED when it does.
bool IsCancelRequested(DownloadResult& result);

// True when a TCP connection to host and port was made within limitMs and no cancel request
// came in meanwhile.
bool ProbeServer(const std::string& host, int port, int limitMs);

// The server an http or https address names: its host and port (80 or 443 when none is given).
// False for any other scheme or when no host can be read.
bool UrlServer(const std::string& url, std::string& host, int& port);

// Passes one progress report of the transfer on to the notify window (none: not passed on).
// False when the transfer is to stop because a cancel request waits.
bool RelayProgress(NotifyHandle notifyWindow, uint32_t bytesDone, uint32_t bytesTotal, uint32_t statusCode,
                   const std::string& statusText);

constexpr int kProbeLimitMs = 15000;
