// File system services on POSIX; a backslash in a path counts as a separator, as on Windows.
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

#if defined(__linux__)
// Up to this many paths are flushed one by one rather than with their whole file system.
const size_t kFewToFlush = 8;
bool SyncFileSystem(int fd) { return syncfs(fd) == 0; }
#else
// No syncfs: every path is flushed by itself.
const size_t kFewToFlush = SIZE_MAX;
bool SyncFileSystem(int fd) { return fsync(fd) == 0; }
#endif

// The core mixes separators ("dl\\pkg.upd", "D:\\dir/"); here every one becomes "/".
std::string Native(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Windows-style wildcard match of a whole name: * any run, ? any one character.
bool Matches(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '?' || (*pattern && *pattern != '*' && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The one file copy: inside the kernel where it can (no pass through this process's memory),
// else through a buffer. The new file must not exist yet; a copy that fails is removed. A failed
// step answers the errno of its call; 0 when all went well.
int CopyFileContents(const std::string& from, const std::string& to) {
    struct stat st;
    if (stat(from.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int code = errno;
        close(in);
        return code;
    }
    bool ok = true;
    int code = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n;
        if (inKernel) {
            n = copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
            // Older kernels and some file systems cannot: the plain way from here on.
            if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            if (buffer.empty()) buffer.resize(1u << 20);
            n = read(in, buffer.data(), buffer.size());
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w > 0) {
                    done += w;
                    continue;
                }
                if (w == 0) errno = ENOSPC;
                n = -1;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            if (!ok) code = errno;
            break;
        }
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok) futimens(out, times);
    if (close(out) != 0 && ok) {
        ok = false;
        code = errno;
    }
    close(in);
    if (!ok) unlink(to.c_str());
    return ok ? 0 : code;
}

}   // namespace

// EROFS, ENOSPC, EDQUOT and EMLINK (the parent holds the most sub-folders it can) are what
// Windows answers with ERROR_CANNOT_MAKE (platform/SysResult_posix.cpp sorts them so).
SysResult MakeDirectory(const std::string& path) {
    std::string p = Native(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (mkdir(p.c_str(), 0777) == 0) return SysResult();
    return SysResult::Last("make folder", p);
}

std::vector<FileMatch> FindFiles(const std::string& pattern) {
    std::vector<FileMatch> found;
    std::string p = Native(pattern);
    if (p.empty()) return found;
    size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    // As on Windows, a pattern that ends with a separator names no entry.
    if (last.empty()) return found;
    if (!HasWildcard(last)) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0) found.push_back({last, S_ISDIR(st.st_mode)});
        return found;
    }
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return found;
    // "*.*" is the Windows idiom for every name, dotted or not.
    const char* wanted = last == "*.*" ? "*" : last.c_str();
    while (dirent* e = readdir(dir)) {
        if (Matches(wanted, e->d_name)) found.push_back({e->d_name, IsDir(folder + e->d_name)});
    }
    closedir(dir);
    return found;
}

bool PathMatchesAnything(const std::string& pattern) { return !FindFiles(pattern).empty(); }

SysResult RemoveFile(const std::string& path) {
    std::string p = Native(path);
    return unlink(p.c_str()) == 0 ? SysResult() : SysResult::Last("remove", p);
}

SysResult RemoveEmptyFolder(const std::string& path) {
    std::string p = Native(path);
    return rmdir(p.c_str()) == 0 ? SysResult() : SysResult::Last("remove folder", p);
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(Native(path).c_str(), &st) == 0;
}

bool PathIsFolder(const std::string& path) { return IsDir(Native(path)); }

bool IsLink(const std::string& path) {
    struct stat st;
    std::string p = Native(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PlainFileRead ReadPlainFile(const std::string& path, size_t maxBytes, std::string& bytes) {
    const std::string native = Native(path);
    struct stat st;
    // Looked at before it is opened: opening a device or a pipe can block or act.
    if (lstat(native.c_str(), &st) != 0) return errno == ENOENT ? PLAIN_READ_MISSING : PLAIN_READ_FAILED;
    if (!S_ISREG(st.st_mode)) return PLAIN_READ_NOT_PLAIN;
    if (static_cast<uint64_t>(st.st_size) > maxBytes) return PLAIN_READ_TOO_BIG;
    // Replaced between the look and the open: the flags and a second look refuse the newcomer.
    int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return PLAIN_READ_NOT_PLAIN;
        return errno == ENOENT ? PLAIN_READ_MISSING : PLAIN_READ_FAILED;
    }
    PlainFileRead result = PLAIN_READ_OK;
    if (fstat(fd, &st) != 0) {
        result = PLAIN_READ_FAILED;
    } else if (!S_ISREG(st.st_mode)) {
        result = PLAIN_READ_NOT_PLAIN;
    } else {
        bytes.clear();
        char block[65536];
        // One byte past the bound tells a file that grew since it was looked at.
        while (result == PLAIN_READ_OK) {
            ssize_t got = read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) result = PLAIN_READ_FAILED;
            if (got <= 0) break;
            if (bytes.size() + static_cast<size_t>(got) > maxBytes)
                result = PLAIN_READ_TOO_BIG;
            else
                bytes.append(block, static_cast<size_t>(got));
        }
    }
    close(fd);
    if (result != PLAIN_READ_OK) bytes.clear();
    return result;
}

bool FreeSpace(const std::string& folder, uint64_t& bytes) {
    struct statvfs vs;
    if (statvfs(Native(folder).c_str(), &vs) != 0) return false;
    bytes = static_cast<uint64_t>(vs.f_bavail) * static_cast<uint64_t>(vs.f_frsize);
    return true;
}

uint64_t AllocationUnit(const std::string& folder) {
    struct statvfs vs;
    if (statvfs(Native(folder).c_str(), &vs) != 0 || vs.f_frsize == 0) return 4096;
    return static_cast<uint64_t>(vs.f_frsize);
}

SysResult MoveFileTo(const std::string& from, const std::string& to) {
    std::string src = Native(from), dst = Native(to);
    struct stat st;
    // Like MoveFileA: an existing target is never replaced.
    if (lstat(dst.c_str(), &st) == 0) return SysResult::WithCode(EEXIST, "move", src, dst);
    if (rename(src.c_str(), dst.c_str()) == 0) return SysResult();
    if (errno != EXDEV) return SysResult::Last("move", src, dst);
    // Another file system: copy the file, then remove the original.
    if (int code = CopyFileContents(src, dst)) return SysResult::WithCode(code, "copy", src, dst);
    return unlink(src.c_str()) == 0 ? SysResult() : SysResult::Last("remove", src);
}

BlockFile::~BlockFile() { Close(); }

bool BlockFile::OpenToCreate(const std::string& path) {
    Close();
    handle = open(Native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return handle >= 0;
}

bool BlockFile::WriteAt(const void* data, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(static_cast<int>(handle), static_cast<const char*>(data) + done, count - done,
                           static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void BlockFile::StartWriteBack(uint64_t offset, uint64_t count) {
#if defined(__linux__)
    if (handle >= 0)
        sync_file_range(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(count),
                        SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)count;
#endif
}

bool BlockFile::Close() {
    if (handle < 0) return true;
    bool ok = close(static_cast<int>(handle)) == 0;
    handle = -1;
    return ok;
}

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::string& path) {
    Close();
    // Not blocking: a pipe at the name must not hold the opening up until it is refused below.
    int fd = open(Native(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        return false;
    }
    handle = fd;
    size = static_cast<uint64_t>(st.st_size);
    // Whoever else may write the file could cut it short under the mapping: read it instead.
    mapped = st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return true;
}

const char* MappedFile::View(uint64_t offset, size_t count, size_t& got) {
    got = 0;
    Unmap();
    if (handle < 0 || offset >= size) return nullptr;
    if (!mapped) {
        // A window read is at most 1 MiB: it stays in the processor's cache while it is used.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(std::min<size_t>(count, 1u << 20), size - offset));
        if (buffer.size() < want) buffer.resize(want);
        ssize_t n;
        do {
            n = pread(static_cast<int>(handle), buffer.data(), want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return nullptr;
        got = static_cast<size_t>(n);
        return buffer.data();
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(count, size - offset) + (offset - start));
    void* at = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, static_cast<int>(handle), static_cast<off_t>(start));
    if (at == MAP_FAILED) return nullptr;
    madvise(at, bytes, MADV_SEQUENTIAL);   // a hint; read ahead, drop behind
    view = at;
    viewBytes = bytes;
    got = bytes - static_cast<size_t>(offset - start);
    return static_cast<const char*>(at) + (offset - start);
}

void MappedFile::Unmap() {
    if (view) munmap(view, viewBytes);
    view = nullptr;
    viewBytes = 0;
}

void MappedFile::Close() {
    Unmap();
    if (handle >= 0) close(static_cast<int>(handle));
    handle = -1;
    size = 0;
}

SysResult RenameReplacing(const std::string& from, const std::string& to) {
    std::string src = Native(from), dst = Native(to);
    return rename(src.c_str(), dst.c_str()) == 0 ? SysResult() : SysResult::Last("rename", src, dst);
}

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a, b;
    if (stat(Native(first).c_str(), &a) != 0 || stat(Native(second).c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

SysResult FlushToDisk(const std::string& path) {
    std::string p = Native(path);
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SysResult::Last("open to flush", p);
    SysResult flushed = fsync(fd) == 0 ? SysResult() : SysResult::Last("flush", p);
    close(fd);
    return flushed;
}

SysResult FlushAllToDisk(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
    std::vector<std::string> all(files);
    all.insert(all.end(), folders.begin(), folders.end());
    SysResult first;
    auto note = [&first](const SysResult& result) {
        if (first && !result) first = result;
    };
    // A few files cost a flush each; a syncfs would also wait for what else the file system
    // holds unwritten (the package they came from, say).
    if (all.size() <= kFewToFlush) {
        for (const std::string& path : all) note(FlushToDisk(path));
        return first;
    }
    std::vector<dev_t> synced;
    for (const std::string& path : all) {
        std::string p = Native(path);
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            note(SysResult::Last("flush", p));
            continue;
        }
        if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
        int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            note(SysResult::Last("open to flush", p));
        } else {
            if (!SyncFileSystem(fd)) note(SysResult::Last("flush the file system of", p));
            close(fd);
        }
        synced.push_back(st.st_dev);
    }
    return first;
}

bool GetLastWriteTime(const std::string& path, int64_t& time) {
    struct stat st;
    if (stat(Native(path).c_str(), &st) != 0) return false;
    time = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool SecondsSinceWrite(const std::string& path, int64_t& seconds) {
    struct stat st;
    if (lstat(Native(path).c_str(), &st) != 0) return false;
    int64_t age = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(st.st_mtim.tv_sec);
    seconds = age > 0 ? age : 0;
    return true;
}

namespace {
// The times to set for a DOS date and time taken as local time: false when it names no time.
bool DosTimes(uint32_t dosDateTime, struct timespec times[2]) {
    uint32_t date = dosDateTime >> 16, clock = dosDateTime & 0xFFFF;
    struct tm t = {};
    t.tm_year = int((date >> 9) & 0x7F) + 80;
    t.tm_mon = int((date >> 5) & 0x0F) - 1;
    t.tm_mday = int(date & 0x1F);
    t.tm_hour = int((clock >> 11) & 0x1F);
    t.tm_min = int((clock >> 5) & 0x3F);
    t.tm_sec = int(clock & 0x1F) * 2;
    t.tm_isdst = -1;   // the DOS time is local time, daylight saving as it was on that day
    time_t when = mktime(&t);
    if (when == time_t(-1)) return false;
    // There is no creation time here: the modification time is set, the access time kept.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return true;
}
}   // namespace

SysResult SetFileTimesFromDos(const std::string& path, uint32_t dosDateTime) {
    std::string p = Native(path);
    struct timespec times[2];
    if (!DosTimes(dosDateTime, times)) return SysResult::Refused(SYS_OTHER, "set the time of", p, "no such local time");
    return utimensat(AT_FDCWD, p.c_str(), times, 0) == 0 ? SysResult() : SysResult::Last("set the time of", p);
}

SysResult SetFileTimesFromDos(std::FILE* file, uint32_t dosDateTime) {
    struct timespec times[2];
    if (!DosTimes(dosDateTime, times))
        return SysResult::Refused(SYS_OTHER, "set the time of", "an open file", "no such local time");
    return futimens(fileno(file), times) == 0 ? SysResult() : SysResult::Last("set the time of", "an open file");
}

SysResult SetFileTimesFromUnix(std::FILE* file, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return futimens(fileno(file), times) == 0 ? SysResult() : SysResult::Last("set the time of", "an open file");
}

SysResult SetUnixModeBits(std::FILE* file, unsigned unixMode) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return SysResult::Last("read the mode of", "an open file");
    mode_t mode = (st.st_mode & 0066) | (unixMode & 0711);
    return fchmod(fileno(file), mode) == 0 ? SysResult() : SysResult::Last("set the mode of", "an open file");
}

SysResult MakeExecutable(const std::string& path) {
    std::string p = Native(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return SysResult::Last("make executable", p);
    // Execute for whoever may read it.
    mode_t mode = st.st_mode & 07777;
    mode |= (mode & 0444) >> 2;
    return chmod(p.c_str(), mode) == 0 ? SysResult() : SysResult::Last("make executable", p);
}

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(Native(path).c_str(), mode); }

std::FILE* CreateNewFile(const std::string& path, bool ownerOnly) {
    // O_EXCL fails on any name that exists, a dangling link too; O_NOFOLLOW says so twice.
    int fd = open(Native(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "w+b");
    if (!file) {
        int code = errno;
        close(fd);
        unlink(Native(path).c_str());
        errno = code;
    }
    return file;
}
