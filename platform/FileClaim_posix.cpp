// FileClaim on POSIX: flock on the file, opened without following a link.
#include "platform/FileClaim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FileClaim::Outcome FileClaim::Take(const std::string& path) {
    Release();
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool fresh = true;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            fresh = false;
            fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;   // gone meanwhile
        }
        if (fd < 0) return CLAIM_REFUSED;
        struct stat mine;
        // A second name (a hard link planted there) or someone else's file could point the
        // writes at a file that is not ours.
        if (fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_nlink != 1 || mine.st_uid != geteuid()) {
            close(fd);
            return CLAIM_REFUSED;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        int rc;
        do {
            rc = flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            close(fd);
            return error == EWOULDBLOCK ? CLAIM_HELD : CLAIM_FAILED;
        }
        // The holder before may have renamed or removed it after this one opened it.
        struct stat named;
        if (lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino) {
            handle = fd;
            made = fresh;
            return CLAIM_TAKEN;
        }
        close(fd);
    }
    return CLAIM_HELD;
}

void FileClaim::Release() {
    if (handle == -1) return;
    close(static_cast<int>(handle));
    handle = -1;
    made = false;
}

bool FileClaim::Size(uint64_t& bytes) const {
    struct stat info;
    if (handle == -1 || fstat(static_cast<int>(handle), &info) != 0) return false;
    bytes = static_cast<uint64_t>(info.st_size);
    return true;
}

bool FileClaim::Empty() { return handle != -1 && ftruncate(static_cast<int>(handle), 0) == 0; }
