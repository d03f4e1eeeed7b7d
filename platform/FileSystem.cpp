// The file system services that need no platform of their own: a new file appended to, sent to the disk as it grows.
#include "platform/FileSystem.h"

namespace {
// Unwritten pages beyond this much go to the disk while the writer goes on.
const uint64_t kWriteBackStep = 16u << 20;
}  // namespace

AppendingFile::~AppendingFile() { Close(); }

bool AppendingFile::Create(const std::string& path) {
    if (open || !file.OpenToCreate(path)) return false;
    open = true;
    written = sentToDisk = 0;
    return true;
}

bool AppendingFile::Write(const void* data, size_t size) {
    if (!open || !file.WriteAt(data, size, written)) return false;
    written += size;
    if (written - sentToDisk >= kWriteBackStep) {
        file.StartWriteBack(sentToDisk, written - sentToDisk);
        sentToDisk = written;
    }
    return true;
}

bool AppendingFile::Close() {
    if (!open) return true;
    open = false;
    if (written > sentToDisk) file.StartWriteBack(sentToDisk, written - sentToDisk);
    sentToDisk = written;
    return file.Close();
}
