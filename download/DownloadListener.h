// What a download reports and the listener that hears it: progress, the outcome, the worker's identity.
#pragma once

#include "platform/ThreadMessages.h"   // ThreadHandle

#include <cstddef>
#include <cstdint>
#include <string>

struct DownloadProgress {
    ThreadHandle worker = nullptr;
    uint32_t bytesDone = 0;
    uint32_t bytesTotal = 0;
    uint32_t statusCode = 0;
    std::string statusText;
};

enum DownloadCode {
    DOWNLOAD_OK = 0,
    DOWNLOAD_NO_SERVER = 1,
    DOWNLOAD_NOT_FOUND = 2,
    DOWNLOAD_CANCELLED = 3,
    DOWNLOAD_FAILED = 4
};

struct DownloadResult {
    ThreadHandle worker = nullptr;
    std::string localPath;
    std::string message;
    int32_t code = DOWNLOAD_OK;
    // The SHA-256 (hex) and length of the file that arrived, when the download was asked to
    // hash it; empty when not asked.
    std::string sha256;
    uint64_t bytes = 0;
    // The server answered 304: the copy already at localPath is the file (DownloadOptions::revalidate).
    bool notModified = false;
};

// Nothing is deleted through this interface, so it has no virtual destructor.
class IDownloadListener {
public:
    virtual void OnConnecting(std::string url, std::string localPath) {}
    virtual void OnProgress(DownloadProgress progress) {}
    virtual void OnFinished(DownloadResult result) {}
protected:
    ~IDownloadListener() = default;
};

// Follows a download's bytes on the worker thread, in order, as they are written to its file.
// End comes once, before the outcome is reported: transferred says whether the file arrived
// whole; a cancelled or failed download, or one that never started its transfer, ends false.
class IDownloadFollower {
public:
    virtual ~IDownloadFollower() = default;
    virtual void Bytes(const void* data, size_t size) = 0;
    virtual void End(bool transferred) = 0;
};
