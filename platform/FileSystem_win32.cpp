// File system services on Windows, through the ANSI functions (which take / and \ alike).
#include "platform/FileSystem.h"

#include <windows.h>

#include <algorithm>
#include <vector>

MakeDirectoryResult MakeDirectory(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr)) return MAKEDIR_OK;
    switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS: return MAKEDIR_EXISTS;
    case ERROR_PATH_NOT_FOUND: return MAKEDIR_PATH_NOT_FOUND;
    case ERROR_CANNOT_MAKE: return MAKEDIR_CANNOT_MAKE;
    default: return MAKEDIR_OTHER;
    }
}

std::vector<FileMatch> FindFiles(const std::string& pattern) {
    std::vector<FileMatch> found;
    if (pattern.empty()) return found;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
        found.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return found;
}

bool PathMatchesAnything(const std::string& pattern) {
    if (pattern.empty()) return false;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

bool RemoveFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

bool RemoveEmptyFolder(const std::string& path) { return RemoveDirectoryA(path.c_str()) != 0; }

bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Device names (NUL, COM1, ...) open as character devices: only a disk file counts.
bool IsRegularFile(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return disk;
}

bool FreeSpace(const std::string& folder, uint64_t& bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
}

bool MoveFileTo(const std::string& from, const std::string& to) {
    return MoveFileA(from.c_str(), to.c_str()) != 0;
}

namespace {
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}
}  // namespace

BlockFile::~BlockFile() { Close(); }

bool BlockFile::OpenToCreate(const std::string& path) {
    Close();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool BlockFile::WriteAt(const void* data, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        DWORD want = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
        DWORD put = 0;
        OVERLAPPED at = At(offset + done);
        if (!WriteFile(AsHandle(handle), static_cast<const char*>(data) + done, want, &put, &at) || put == 0)
            return false;
        done += put;
    }
    return true;
}

// The system's own write-behind puts the file on the disk as it grows.
void BlockFile::StartWriteBack(uint64_t, uint64_t) {}

bool BlockFile::Close() {
    if (handle == -1) return true;
    bool ok = CloseHandle(AsHandle(handle)) != 0;
    handle = -1;
    return ok;
}

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::string& path) {
    Close();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length)) {
        CloseHandle(file);
        return false;
    }
    handle = reinterpret_cast<intptr_t>(file);
    size = static_cast<uint64_t>(length.QuadPart);
    // An empty file cannot be mapped; it has nothing to view either.
    if (size > 0) {
        HANDLE map = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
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
    Unmap();
    if (!mapping || offset >= size) return nullptr;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint64_t granularity = info.dwAllocationGranularity;
    const uint64_t start = offset / granularity * granularity;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(count, size - offset) + (offset - start));
    void* at = MapViewOfFile(reinterpret_cast<HANDLE>(mapping), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start), bytes);
    if (!at) return nullptr;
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
    mapping = 0;
    if (handle != -1) CloseHandle(AsHandle(handle));
    handle = -1;
    size = 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

namespace {
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok;
}
}  // namespace

bool IsSameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!FileIdentity(first, a) || !FileIdentity(second, b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Folders need no flush here: renames with write-through reach the disk with their folder.
bool FlushToDisk(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return ok;
}

bool GetLastWriteTime(const std::string& path, int64_t& time) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    time = (int64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

bool SetFileTimesFromDos(const std::string& path, uint32_t dosDateTime) {
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime & 0xFFFF), &local)) return false;
    if (!LocalFileTimeToFileTime(&local, &utc)) return false;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // No last-access time given: it stays as it is.
    bool ok = SetFileTime(file, &utc, nullptr, &utc) != 0;
    CloseHandle(file);
    return ok;
}

bool MakeExecutable(const std::string& path) { return true; }
