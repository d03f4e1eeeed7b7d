// The updater lock on POSIX: flock on a file in the store root, which also parts two holders
// in one process (each attempt opens the file anew).
#include "platform/EventLog.h"
#include "platform/RegistryStore.h"
#include "platform/UpdaterLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every attempt of a run meets the same obstacle: it is told once.
void ReportOnce(const std::string& path, const std::string& what) {
    static std::mutex toldLock;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> hold(toldLock);
    if (told.insert(path + "\n" + what).second) LogEvent("updater lock " + path + ": " + what);
}

// The lock file, opened without following a link. Anything else at its name (a link, a folder,
// a pipe, a socket) is removed and the file made anew; -1 when that cannot be done.
int OpenLockFile(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat st;
        if (fd >= 0) {
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
            close(fd);
        } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO) {
            ReportOnce(path, std::string("cannot be opened: ") + std::strerror(errno));
            return -1;
        }
        if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;   // replaced meanwhile
        bool folder = S_ISDIR(st.st_mode);
        const char* what = folder ? "a folder" : S_ISLNK(st.st_mode) ? "a link" : "something not a file";
        if ((folder ? rmdir(path.c_str()) : unlink(path.c_str())) != 0 && errno != ENOENT) {
            ReportOnce(path, std::string(what) + " is in its place and cannot be removed: " + std::strerror(errno));
            return -1;
        }
        ReportOnce(path, std::string(what) + " in its place was removed; the lock file is made anew");
    }
    return -1;
}

}   // namespace

bool UpdaterLock::TryAcquire(const std::string& registryKey) {
    if (held) return true;
    unusable = false;
    std::string root = RegistryStoreRoot();
    for (size_t i = 1; i <= root.size(); ++i) {
        if (i < root.size() && root[i] != '/') continue;
        mkdir(root.substr(0, i).c_str(), 0700);
    }
    std::string path = root + "." + UpdaterLockName(registryKey) + ".lock";
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = OpenLockFile(path);
        if (fd < 0) {
            unusable = true;
            return false;
        }
        int rc;
        do {
            rc = flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            close(fd);
            return false;
        }
        // Another updater may have removed what it found at the name after this one opened it:
        // only the lock on the file that the name now gives counts.
        struct stat mine, named;
        if (fstat(fd, &mine) == 0 && lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            handle = fd;
            held = true;
            return true;
        }
        close(fd);
    }
    return false;
}

void UpdaterLock::Release() {
    if (!held) return;
    // The file stays: removing it would let a waiter lock a file that a newcomer no longer finds.
    close(static_cast<int>(handle));
    handle = -1;
    held = false;
}
