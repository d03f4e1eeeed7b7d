// FileClaim on Windows: a lock on one byte far past the data, the file shared for reading, writing and renaming.
#include "platform/FileClaim.h"
#include "platform/WideText.h"

#include <windows.h>

namespace {

// No file of ours reaches this far: locking it never stands in the way of the data.
constexpr DWORD kClaimOffsetHigh = 0x7FFFFFFF;

// Volume serial and both halves of the file index must agree: together they identify the file
// itself, whatever name led to it.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Asks for no access rights and shares everything, so it can look at a file that Take already
// holds open. A link is described as itself, not as its target.
bool Identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return ok;
}

}   // namespace

FileClaim::Outcome FileClaim::Take(const std::string& path) {
    // An earlier claim is given up first, even if the new one then fails.
    Release();
    const std::wstring name = WideText(path);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool fresh = true;
        // CREATE_NEW comes first because its success alone proves that this call made the file.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            fresh = false;
            file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            // The file vanished between the two opens, so the next round may create it.
            if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) continue;
        }
        if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? CLAIM_HELD : CLAIM_REFUSED;
        BY_HANDLE_FILE_INFORMATION mine;
        // A link, a folder, a device or a file with a second hard link is refused before anything
        // is locked.
        if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &mine) ||
            (mine.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
            mine.nNumberOfLinks != 1) {
            CloseHandle(file);
            return CLAIM_REFUSED;
        }
        OVERLAPPED at = {};
        at.OffsetHigh = kClaimOffsetHigh;
        if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            // Read before CloseHandle, which may overwrite the last error.
            DWORD error = GetLastError();
            CloseHandle(file);
            return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? CLAIM_HELD : CLAIM_FAILED;
        }
        BY_HANDLE_FILE_INFORMATION named;
        // Sharing for delete lets others rename or remove the file between open and lock. The
        // claim counts only if the name still leads to the locked file; otherwise another round
        // starts.
        if (Identity(name, named) && SameFile(mine, named)) {
            handle = reinterpret_cast<intptr_t>(file);
            made = fresh;
            return CLAIM_TAKEN;
        }
        CloseHandle(file);   // closing gives the lock up
    }
    // Three rounds lost to such changes are reported as held by someone else.
    return CLAIM_HELD;
}

void FileClaim::Release() {
    // -1 means no claim, so a repeated call does nothing.
    if (handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
    made = false;
}

bool FileClaim::Size(uint64_t& bytes) const {
    LARGE_INTEGER size;
    // On failure bytes is left as it was.
    if (handle == -1 || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle), &size)) return false;
    bytes = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool FileClaim::Empty() {
    if (handle == -1) return false;
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Cuts the file through the claimed handle, so the lock stays in place throughout.
    return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}
