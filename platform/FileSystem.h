// File system services that the core needs beyond standard streams; paths are 8-bit texts
// (see OpenFile for how Windows reads them).
#pragma once

#include "platform/SysResult.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The calls that change the file system answer what failed, where and why (platform/SysResult.h).

// Creates one folder level with default security; a trailing separator is allowed. SYS_EXISTS
// when anything is there, SYS_NOT_FOUND when a folder above it is missing or is a file,
// SYS_CANNOT_MAKE where no folder can ever be made (Windows' ERROR_CANNOT_MAKE, 82).
SysResult MakeDirectory(const std::string& path);

struct FileMatch {
    std::string name;   // name only, without folders
    bool isDirectory;
};
// The platform's file search: matches of a pattern whose last component may hold * and ?.
// The order is the order the platform's search returns them.
std::vector<FileMatch> FindFiles(const std::string& pattern);
// Whether a search for the path finds anything, file or folder.
bool PathMatchesAnything(const std::string& pattern);

SysResult RemoveFile(const std::string& path);
// Removes a folder only when it is empty.
SysResult RemoveEmptyFolder(const std::string& path);
// Whether anything (file, folder or other) is at the path; no wildcards.
bool PathExists(const std::string& path);
// Whether the path names a folder (or a link to one).
bool PathIsFolder(const std::string& path);
// Whether the path itself is a link (POSIX: a symbolic link; Windows: a reparse point).
bool IsLink(const std::string& path);
// Whether the path names a plain file on disk (not a folder, a device, a pipe or a socket).
bool IsRegularFile(const std::string& path);
enum PlainFileRead {
    PLAIN_READ_OK,
    PLAIN_READ_MISSING,
    PLAIN_READ_NOT_PLAIN,   // a link (POSIX: a symbolic link; Windows: a reparse point), a folder, a device or a pipe
    PLAIN_READ_TOO_BIG,   // more than the bound asked for
    PLAIN_READ_FAILED
};
// Reads a whole plain file of at most maxBytes into bytes, never through a link and never from
// anything that could block or never end: what someone else may have put at the path is read
// only when it is a small file of its own.
PlainFileRead ReadPlainFile(const std::string& path, size_t maxBytes, std::string& bytes);
// The bytes the calling user may still write to the volume that holds the folder.
bool FreeSpace(const std::string& folder, uint64_t& bytes);
// The unit the volume that holds the folder allocates files in (a block, a cluster); 4096 when
// the system does not say.
uint64_t AllocationUnit(const std::string& folder);
// Never replaces what is at `to` (SYS_EXISTS); across file systems the file is copied.
SysResult MoveFileTo(const std::string& from, const std::string& to);
// Renames over an existing file in one step (the file systems' own replace).
SysResult RenameReplacing(const std::string& from, const std::string& to);
// Whether both paths name one existing file (also through other spellings or links).
bool IsSameFile(const std::string& first, const std::string& second);
// Asks the system to put the file's data (POSIX: also a folder's entries) on the disk.
SysResult FlushToDisk(const std::string& path);
// Puts the data of every file and the entries of every folder named on the disk, in as few
// calls as the system has (Linux: one syncfs per file system they lie on, which also writes
// whatever else that file system holds unwritten; Windows: the files flushed on several threads
// at once). The first failure when any of them is missing or a flush fails.
SysResult FlushAllToDisk(const std::vector<std::string>& files, const std::vector<std::string>& folders);
bool GetLastWriteTime(const std::string& path, int64_t& time);   // platform ticks, comparable
// How long ago the file was last written, in seconds (never negative); a link is not followed.
bool SecondsSinceWrite(const std::string& path, int64_t& seconds);
// Sets creation (where there is one) and last-write time from a DOS date (high 16 bits) and
// time (low 16 bits) taken as local time; the last-access time stays.
SysResult SetFileTimesFromDos(const std::string& path, uint32_t dosDateTime);
// The same for a file open in this process, without opening it again; its stream must be
// flushed and written no more, or the next write moves the time on.
SysResult SetFileTimesFromDos(std::FILE* file, uint32_t dosDateTime);
// The same from a time in seconds since 1970 UTC (a zip entry's extended timestamp).
SysResult SetFileTimesFromUnix(std::FILE* file, int64_t seconds);
// Gives a file open in this process the execute bits (owner, group, others) and the owner's read
// and write bits of a Unix mode; the group's and others' read and write stay as the file was
// made. Nothing to do on Windows.
SysResult SetUnixModeBits(std::FILE* file, unsigned unixMode);
// A new file written in big blocks at given offsets, straight to the system (no stream buffer
// between). Closed when it goes.
class BlockFile {
public:
    BlockFile() = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile();
    // Creates a new file; false when anything of that name is there already, so nothing
    // planted there is written through.
    bool OpenToCreate(const std::string& path);
    bool WriteAt(const void* data, size_t count, uint64_t offset);
    // Starts writing the range to the disk without waiting for it (where the system can).
    void StartWriteBack(uint64_t offset, uint64_t count);
    // False when the last writes may not have reached the file.
    bool Close();

private:
    intptr_t handle = -1;
    void* writeBack = nullptr;   // the platform's own state for StartWriteBack
};
// A file read through views mapped from the system's cache, a window at a time: its bytes are
// read where they lie, never copied into a buffer first. On POSIX only a file that no one else
// may write is mapped (one cut short under a mapping would end the process); any other is
// read into a buffer of the window's size. A link is never followed. Closed when it goes.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
    bool Open(const std::string& path);
    uint64_t Size() const { return size; }
    // Up to count bytes from offset (fewer at the end of the file): valid until the next View or
    // Close; null when nothing could be mapped.
    const char* View(uint64_t offset, size_t count, size_t& got);
    void Close();

private:
    void Unmap();
    intptr_t handle = -1;
    intptr_t mapping = 0;   // Windows: the file's mapping object
    void* view = nullptr;
    size_t viewBytes = 0;
    uint64_t size = 0;
    bool mapped = true;   // POSIX: false when the file is read into buffer instead
    std::vector<char> buffer;
};
// std::fopen for any path the other calls take, the long ones on Windows among them. The calls of
// this header take a path that is valid UTF-8 as UTF-8 on Windows (the wide calls), any other in
// the ANSI code page; POSIX takes the bytes as they are.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Creates a new file for writing and reading back ("w+b") where nothing is: null when anything
// is at the name, a link among them, so nothing planted there is written through. ownerOnly: only its owner may
// read it (POSIX 0600; Windows keeps the folder's inherited rights).
std::FILE* CreateNewFile(const std::string& path, bool ownerOnly = false);
// Gives a file its execute permission; nothing to do on Windows.
SysResult MakeExecutable(const std::string& path);
