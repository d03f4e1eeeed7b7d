// The file system services that need no platform of their own: a file appended to, sent to the disk as it grows.
#include "platform/FileSystem.h"

namespace {
// Unwritten pages beyond this much go to the disk while the writer goes on.
const uint64_t kWriteBackStep = 16u << 20;
// And every this much the flusher empties the disk's cache of what has gone.
const uint64_t kFlushStep = 32u << 20;
}  // namespace

AppendingFile::~AppendingFile() { Close(); }

bool AppendingFile::Create(const std::string& path) {
    if (open || !file.OpenToCreate(path)) return false;
    open = true;
    written = sentToDisk = flushAsked = 0;
    return true;
}

bool AppendingFile::Open(const std::string& path, bool keep) {
    if (open || !file.OpenToWrite(path, keep)) return false;
    uint64_t size = 0;
    if (keep && !file.Size(size)) {
        file.Close();
        return false;
    }
    open = true;
    written = sentToDisk = flushAsked = size;
    return true;
}

void AppendingFile::FlushLoop() {
    std::unique_lock<std::mutex> hold(flushLock);
    for (;;) {
        flushWanted.wait(hold, [this] { return flushStop || flushWant > flushed; });
        if (flushStop) return;
        uint64_t want = flushWant;
        hold.unlock();
        file.FlushData();   // a failure here is found by the flush before the file is used
        hold.lock();
        flushed = want;
    }
}

void AppendingFile::StopFlushing() {
    if (!flusher.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(flushLock);
        flushStop = true;
    }
    flushWanted.notify_one();
    flusher.join();
}

bool AppendingFile::Write(const void* data, size_t size) {
    if (!open || !file.WriteAt(data, size, written)) return false;
    written += size;
    if (!toDisk) return true;
    if (written - sentToDisk >= kWriteBackStep) {
        file.StartWriteBack(sentToDisk, written - sentToDisk);
        sentToDisk = written;
    }
    if (sentToDisk - flushAsked >= kFlushStep) {
        flushAsked = sentToDisk;
        if (!flusher.joinable()) {
            flushStop = false;
            flushWant = flushed = 0;
            try {
                flusher = std::thread([this] { FlushLoop(); });
            } catch (...) {
                return true;   // no thread to be had: the last flush does it all
            }
        }
        {
            std::lock_guard<std::mutex> hold(flushLock);
            flushWant = flushAsked;
        }
        flushWanted.notify_one();
    }
    return true;
}

bool AppendingFile::Close() {
    StopFlushing();
    if (!open) return true;
    open = false;
    if (toDisk && written > sentToDisk) file.StartWriteBack(sentToDisk, written - sentToDisk);
    sentToDisk = written;
    return file.Close();
}
