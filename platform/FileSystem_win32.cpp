// File system services on Windows: paths convert in WideText (UTF-8 when valid, else the ANSI code
// page) for the wide functions, past the 260-character limit with the "\\?\" prefix.
#include "platform/FileSystem.h"
#include "platform/WideText.h"
#include "platform/WorkerThread.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The answer of a call that sets the last error when it fails.
SysResult Answer(BOOL ok, const char* operation, const std::string& path, const std::string& other = std::string()) {
    // The error is read only on failure. The temporary paths in the caller's expression still
    // exist here, so freeing them cannot change the error code first.
    return ok ? SysResult() : SysResult::Last(operation, path, other);
}
// Flushes in flight at once when many files go to the disk together.
const size_t kFlushThreads = 8;

// Below this many characters a path works in its plain form everywhere (a folder's limit is
// MAX_PATH less room for an 8.3 name).
const size_t kPlainPathLimit = MAX_PATH - 12;

// The path as the wide functions take it. A long one gets the prefix that lifts the limit; the
// prefix turns off the system's own tidying, so it is made a full path with backslashes, as the
// plain form would be read.
std::wstring SystemPath(const std::string& path) {
    std::wstring wide = WideText(path);
    // The length counts wide characters after conversion: 247 stay plain, 248 go on (260 - 12). A
    // path that already has the prefix must not get a second one.
    if (wide.size() < kPlainPathLimit || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    // With no buffer the call answers the size needed, terminator included; the second call
    // answers the length without it.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    // An answer as large as the buffer means the full path grew between the two calls, as when the
    // current folder changed; the plain form is used then.
    if (n == 0 || n >= full.size()) return wide;
    full.resize(n);
    // A network path takes its own form: \\server\share\x becomes \\?\UNC\server\share\x, so its
    // two leading backslashes are dropped.
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
}   // namespace

SysResult MakeDirectory(const std::string& path) {
    // Only the last folder of the path is made: its parent must exist, and a folder already there
    // is a failure.
    return Answer(CreateDirectoryW(SystemPath(path).c_str(), nullptr), "make folder", path);
}

std::vector<FileMatch> FindFiles(const std::string& pattern) {
    std::vector<FileMatch> found;
    if (pattern.empty()) return found;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(SystemPath(pattern).c_str(), &data);
    // No match and a failed search both give an empty list.
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        // Names come without their folder, and a wildcard search also yields "." and "..", which a
        // caller that walks a tree must skip.
        found.push_back({NarrowText(data.cFileName, wcslen(data.cFileName)),
                         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

bool PathMatchesAnything(const std::string& pattern) {
    if (pattern.empty()) return false;
    WIN32_FIND_DATAW data;
    // The first hit settles it, so no list is built as in FindFiles.
    HANDLE search = FindFirstFileW(SystemPath(pattern).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

SysResult RemoveFile(const std::string& path) { return Answer(DeleteFileW(SystemPath(path).c_str()), "remove", path); }

SysResult RemoveEmptyFolder(const std::string& path) {
    return Answer(RemoveDirectoryW(SystemPath(path).c_str()), "remove folder", path);
}

bool PathExists(const std::string& path) {
    // The attributes are those of the entry itself, so a link whose target is gone still exists.
    return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool PathIsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    // The invalid value has all bits set, the folder bit too, so without the first test a missing
    // path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const std::string& path) {
    std::wstring at = SystemPath(path);
    while (at.size() > 1 && (at.back() == L'\\' || at.back() == L'/')) at.pop_back();
    DWORD attributes = GetFileAttributesW(at.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Device names (NUL, COM1, ...) open as character devices: only a disk file counts.
bool IsRegularFile(const std::string& path) {
    const std::wstring at = SystemPath(path);
    DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // No access rights are asked for, so a file that another process holds without sharing can
    // still be looked at.
    HANDLE file = CreateFileW(at.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return disk;
}

PlainFileRead ReadPlainFile(const std::string& path, size_t maxBytes, std::string& bytes) {
    // The link itself is opened, never what it points to; its attributes then refuse it.
    const std::wstring at = SystemPath(path);
    // Type, attributes and size are all asked of this one handle, so they describe the very file
    // that is read, even if its name passes to another file meanwhile.
    HANDLE file = CreateFileW(at.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Kept before GetFileAttributesW below can overwrite it.
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return PLAIN_READ_MISSING;
        // A folder opens only with backup semantics.
        DWORD attributes = GetFileAttributesW(at.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return PLAIN_READ_NOT_PLAIN;
        return PLAIN_READ_FAILED;
    }
    PlainFileRead result = PLAIN_READ_OK;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    // The type comes first: a pipe or a character device has no file size to ask for.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result = PLAIN_READ_NOT_PLAIN;
    } else if (!GetFileInformationByHandle(file, &info) || !GetFileSizeEx(file, &size)) {
        result = PLAIN_READ_FAILED;
    } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        result = PLAIN_READ_NOT_PLAIN;
    } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        result = PLAIN_READ_TOO_BIG;
    } else {
        // What the caller's string held before must not count towards maxBytes.
        bytes.clear();
        char block[65536];
        // One byte past the bound tells a file that grew since its size was taken.
        while (result == PLAIN_READ_OK) {
            DWORD got = 0;
            if (!ReadFile(file, block, sizeof block, &got, nullptr)) result = PLAIN_READ_FAILED;
            if (result != PLAIN_READ_OK || got == 0) break;
            // The block that would cross the bound is not appended. With maxBytes 100000 and a
            // file grown to 100001, the reads give 65536 and 34465 bytes; their sum is over the
            // bound, so the answer is PLAIN_READ_TOO_BIG.
            if (bytes.size() + got > maxBytes)
                result = PLAIN_READ_TOO_BIG;
            else
                bytes.append(block, got);
        }
    }
    CloseHandle(file);
    // No partial contents are handed out. A file that could not be opened returned earlier and
    // left the string as it was.
    if (result != PLAIN_READ_OK) bytes.clear();
    return result;
}

bool FreeSpace(const std::string& folder, uint64_t& bytes) {
    ULARGE_INTEGER available;
    // The space available to the calling user is taken, which a quota can make smaller than what
    // the volume has free. On failure bytes keeps its value.
    if (!GetDiskFreeSpaceExW(SystemPath(folder).c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

uint64_t AllocationUnit(const std::string& folder) {
    // The cluster size is asked of the volume's root.
    char root[MAX_PATH + 1];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    // Order matters: root is filled by the first call before the second reads it. A zero factor
    // also falls back to 4096, so the answer is never 0 and can be divided by.
    if (!GetVolumePathNameA(folder.c_str(), root, sizeof root) ||
        !GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) ||
        sectorsPerCluster == 0 || bytesPerSector == 0)
        return 4096;
    // For example, 8 sectors of 512 bytes give 4096. The cast makes the product 64 bits wide.
    return static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
}

SysResult MoveFileTo(const std::string& from, const std::string& to) {
    // MoveFileW refuses a target that exists; RenameReplacing is the call that replaces one.
    return Answer(MoveFileW(SystemPath(from).c_str(), SystemPath(to).c_str()), "move", from, to);
}

namespace {
// Handles are kept as intptr_t, where INVALID_HANDLE_VALUE is -1, the mark of a closed file.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
// Splits a 64-bit offset into halves: 5 GiB (0x140000000) gives Offset 0x40000000 and OffsetHigh
// 1. The files here are not opened for overlapped use, so a write with it still waits until done.
OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}
}   // namespace

// The answer of Close is lost here; a caller that needs it must call Close itself first.
BlockFile::~BlockFile() { Close(); }

bool BlockFile::OpenToCreate(const std::string& path) {
    Close();
    // CREATE_NEW fails if the name is taken, even by a link, so no existing file is overwritten.
    // Others may read the file while it is open, but not write it.
    HANDLE file =
            CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool BlockFile::WriteAt(const void* data, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        // WriteFile takes a 32-bit count, so large blocks go in pieces of at most 1 GiB: 2.5 GiB
        // takes three writes.
        DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
        DWORD put = 0;
        OVERLAPPED at = At(offset + done);
        // A write of nothing counts as failure, or the loop would never end. Pieces written before
        // a failure stay in the file.
        if (!WriteFile(AsHandle(handle), static_cast<const char*>(data) + done, want, &put, &at) || put == 0)
            return false;
        done += put;
    }
    return true;
}

// The system's own write-behind puts the file on the disk as it grows.
// Windows has no write-back of a range: the whole file is flushed on a thread of its own while
// more is written, one flush at a time, so that the flush before the install waits for little.
void BlockFile::StartWriteBack(uint64_t, uint64_t) {
    if (handle == -1) return;
    auto* flush = static_cast<WorkerThread*>(writeBack);
    if (flush && !flush->Done()) return;   // still at it: the next step asks again
    if (flush)
        flush->Join();
    else
        writeBack = flush = new WorkerThread();
    HANDLE file = AsHandle(handle);
    flush->Start([file] { FlushFileBuffers(file); });
}

bool BlockFile::Close() {
    if (auto* flush = static_cast<WorkerThread*>(writeBack)) {
        flush->Join();
        delete flush;
        writeBack = nullptr;
    }
    if (handle == -1) return true;
    bool ok = CloseHandle(AsHandle(handle)) != 0;
    handle = -1;
    return ok;
}

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::string& path) {
    Close();
    // A link is opened itself, never what it points to, and refused: a package is a file of its own.
    HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) ||
        !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(file);
        return false;
    }
    // Stored before the mapping is made, so that Close can release the file if that fails.
    handle = reinterpret_cast<intptr_t>(file);
    size = static_cast<uint64_t>(length.QuadPart);
    // An empty file cannot be mapped; it has nothing to view either.
    if (size > 0) {
        HANDLE map = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (!map) {
            Close();
            return false;
        }
        mapping = reinterpret_cast<intptr_t>(map);
    }
    return true;
}

const char* MappedFile::View(uint64_t offset, size_t count, size_t& got) {
    got = 0;
    // One view exists at a time: the pointer from the previous call is dead from here on, as it is
    // after Close.
    Unmap();
    if (!mapping || offset >= size) return nullptr;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint64_t granularity = info.dwAllocationGranularity;
    // A view must start on a multiple of the granularity. With 65536, offset 100000 and count
    // 1000, start is 65536, bytes is 34464 + 1000 = 35464, got is 1000, and the pointer returned
    // lies 34464 into the view. Near the end of the file got is less than count.
    const uint64_t start = offset / granularity * granularity;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(count, size - offset) + (offset - start));
    void* at = MapViewOfFile(reinterpret_cast<HANDLE>(mapping), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start), bytes);
    if (!at) return nullptr;
    // The base address is kept, not the pointer handed out, because UnmapViewOfFile wants the
    // base.
    view = at;
    viewBytes = bytes;
    got = bytes - static_cast<size_t>(offset - start);
    return static_cast<const char*>(at) + (offset - start);
}

void MappedFile::Unmap() {
    if (view) UnmapViewOfFile(view);
    view = nullptr;
    viewBytes = 0;
}

void MappedFile::Close() {
    Unmap();
    if (mapping) CloseHandle(reinterpret_cast<HANDLE>(mapping));
    // No mapping is 0, but no file is -1: CreateFileMappingW fails with null, CreateFileW with
    // INVALID_HANDLE_VALUE.
    mapping = 0;
    if (handle != -1) CloseHandle(AsHandle(handle));
    handle = -1;
    size = 0;
}

namespace {
// Whether another program has the file open without letting it be deleted: opening it for
// deletion, sharing everything, is then refused as a sharing violation.
bool HeldWithoutDelete(const std::string& path) {
    HANDLE file =
            CreateFileW(SystemPath(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}
}   // namespace

// MoveFileEx answers a target that another program holds open with ERROR_ACCESS_DENIED, as it
// answers a read-only one; the held target is told apart and answered as the sharing violation
// it is, so that the retry rule (platform/FileRetry.h) waits for it and for nothing else. A holder
// that lets go between the refused move and the check leaves no trace: the move is made again
// then, and only a second refusal of a target no one holds is final.
SysResult RenameReplacing(const std::string& from, const std::string& to) {
    DWORD code = ERROR_SUCCESS;
    for (int tries = 0; tries < 2; ++tries) {
        if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return SysResult();
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED) break;
        if (HeldWithoutDelete(to)) {
            code = ERROR_SHARING_VIOLATION;
            break;
        }
    }
    return SysResult::WithCode(static_cast<long>(code), "rename", from, to);
}

namespace {
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Backup semantics let folders open too. Links are followed, so a link and its target have the
    // same identity.
    HANDLE file = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok;
}
}   // namespace

bool IsSameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!FileIdentity(first, a) || !FileIdentity(second, b)) return false;
    // File indexes are unique only within a volume, hence the serial number. Two hard links to one
    // file count as the same.
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Folders need no flush here: renames with write-through reach the disk with their folder.
SysResult FlushToDisk(const std::string& path) {
    const std::wstring at = SystemPath(path);
    DWORD attributes = GetFileAttributesW(at.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SysResult::Last("flush", path);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return SysResult();
    // FlushFileBuffers needs write access. A BlockFile shares its file for reading only, so it
    // must be closed before its path is flushed here.
    HANDLE file = CreateFileW(at.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SysResult::Last("open to flush", path);
    SysResult flushed = Answer(FlushFileBuffers(file), "flush", path);
    CloseHandle(file);
    return flushed;
}

// No call flushes a volume short of administrator rights, so the files are flushed several at
// a time: each flush waits mostly on the disk, and the disk serves them together.
SysResult FlushAllToDisk(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
    SysResult first;
    for (const std::string& folder : folders) {
        SysResult flushed = FlushToDisk(folder);
        if (first && !flushed) first = flushed;
    }
    std::atomic<size_t> next{0};
    std::mutex failedLock;
    auto flushSome = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            SysResult flushed = FlushToDisk(files[i]);
            if (flushed) continue;
            std::lock_guard<std::mutex> hold(failedLock);
            if (first) first = flushed;
        }
    };
    std::vector<WorkerThread> helpers(std::max<size_t>(1, std::min<size_t>(kFlushThreads, files.size())) - 1);
    for (WorkerThread& helper : helpers)
        if (!helper.Start(flushSome)) break;   // fewer threads: this one flushes what is left
    flushSome();
    for (WorkerThread& t : helpers) t.Join();
    return first;
}

bool GetLastWriteTime(const std::string& path, int64_t& time) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(SystemPath(path).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // Counted in 100 ns steps from 1601, unlike the POSIX value, so compare it only with other
    // times from this platform.
    time = (int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

bool SecondsSinceWrite(const std::string& path, int64_t& seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return (int64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // 10000000 steps make a second: a difference of 25000000 gives 2.
    int64_t age = (ticks(now) - ticks(data.ftLastWriteTime)) / 10000000;
    // A write time ahead of the clock gives 0, not a negative age.
    seconds = age > 0 ? age : 0;
    return true;
}

namespace {
bool DosTimeToUtc(uint32_t dosDateTime, FILETIME& utc) {
    FILETIME local;
    // The date is the upper half: 0x58216000 is 1 January 2024, 12:00 local time. A date that
    // cannot be, such as month 0, fails in the first call.
    return DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime & 0xFFFF), &local) &&
           LocalFileTimeToFileTime(&local, &utc);
}
}   // namespace

SysResult SetFileTimesFromDos(const std::string& path, uint32_t dosDateTime) {
    FILETIME utc;
    // Checked before the file is opened, so a bad date leaves it untouched.
    if (!DosTimeToUtc(dosDateTime, utc)) return SysResult::Last("set the time of", path);
    HANDLE file =
            CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SysResult::Last("open to set the time of", path);
    // No last-access time given: it stays as it is.
    SysResult set = Answer(SetFileTime(file, &utc, nullptr, &utc), "set the time of", path);
    CloseHandle(file);
    return set;
}

SysResult SetFileTimesFromDos(std::FILE* file, uint32_t dosDateTime) {
    FILETIME utc;
    if (!DosTimeToUtc(dosDateTime, utc)) return SysResult::Last("set the time of", "an open file");
    // The handle still belongs to the stream and must not be closed here.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return SysResult::Last("set the time of", "an open file");
    return Answer(SetFileTime(handle, &utc, nullptr, &utc), "set the time of", "an open file");
}

SysResult SetFileTimesFromUnix(std::FILE* file, int64_t seconds) {
    // FILETIME counts 100 ns steps from 1601.
    uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ull;
    FILETIME utc;
    // Second 0, the start of 1970, gives 116444736000000000 ticks, split here into two 32-bit
    // halves.
    utc.dwLowDateTime = static_cast<DWORD>(ticks);
    utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return SysResult::Last("set the time of", "an open file");
    return Answer(SetFileTime(handle, &utc, nullptr, &utc), "set the time of", "an open file");
}

// Windows keeps no such mode bits, so this succeeds without touching the file and callers need no
// case for the platform.
SysResult SetUnixModeBits(std::FILE*, unsigned) { return SysResult(); }

SysResult MakeExecutable(const std::string&) { return SysResult(); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
    // _wfopen takes the mode as wide text too. Null is returned when the file cannot be opened.
    return _wfopen(SystemPath(path).c_str(), WideText(mode).c_str());
}

std::FILE* CreateNewFile(const std::string& path, bool) {
    // CREATE_NEW fails on any name that exists; a reparse point at it is never followed.
    HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(SystemPath(path).c_str());
        return nullptr;
    }
    std::FILE* out = _fdopen(fd, "w+b");
    if (!out) {
        _close(fd);
        DeleteFileW(SystemPath(path).c_str());
    }
    return out;
}
