// The updater lock on POSIX: flock on a file in the store root, which also parts two holders
// in one process (each attempt opens the file anew).
#include "platform/RegistryStore.h"
#include "platform/UpdaterLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool UpdaterLock::TryAcquire(const std::string& registryKey) {
    if (held) return true;
    std::string root = RegistryStoreRoot();
    for (size_t i = 1; i <= root.size(); ++i) {
        if (i < root.size() && root[i] != '/') continue;
        mkdir(root.substr(0, i).c_str(), 0700);
    }
    std::string path = root + "." + UpdaterLockName(registryKey) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return false;
    }
    handle = fd;
    held = true;
    return true;
}

void UpdaterLock::Release() {
    if (!held) return;
    // The file stays: removing it would let a waiter lock a file that a newcomer no longer finds.
    close(static_cast<int>(handle));
    handle = -1;
    held = false;
}
