// File system services that the core needs beyond standard streams; paths are 8-bit texts.
#pragma once

#include "platform/SysResult.h"

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The calls that change the file system answer what failed, where and why (platform/SysResult.h).

// Creates one folder level with default security; a trailing separator is allowed. SYS_EXISTS
// when anything is there, SYS_NOT_FOUND when a folder above it is missing or is a file,
// SYS_CANNOT_MAKE where no folder can ever be made (Windows' ERROR_CANNOT_MAKE, 82).
SysResult MakeDirectory(const std::string& path);

struct FileMatch {
    std::string name;      // name only, without folders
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
// Whether the path names a plain file on disk (not a folder, a device, a pipe or a socket).
bool IsRegularFile(const std::string& path);
enum PlainFileRead {
    PLAIN_READ_OK,
    PLAIN_READ_MISSING,
    PLAIN_READ_NOT_PLAIN,   // a link (POSIX: a symbolic link; Windows: a reparse point), a folder, a device or a pipe
    PLAIN_READ_TOO_BIG,     // more than the bound asked for
    PLAIN_READ_FAILED
};
// Reads a whole plain file of at most maxBytes into bytes, never through a link and never from
// anything that could block or never end: what someone else may have put at the path is read
// only when it is a small file of its own.
PlainFileRead ReadPlainFile(const std::string& path, size_t maxBytes, std::string& bytes);
// The bytes the calling user may still write to the volume that holds the folder.
bool FreeSpace(const std::string& folder, uint64_t& bytes);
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
// Sets creation (where there is one) and last-write time from a DOS date (high 16 bits) and
// time (low 16 bits) taken as local time; the last-access time stays.
SysResult SetFileTimesFromDos(const std::string& path, uint32_t dosDateTime);
// The same for a file open in this process, without opening it again; its stream must be
// flushed and written no more, or the next write moves the time on.
SysResult SetFileTimesFromDos(std::FILE* file, uint32_t dosDateTime);
// Copies up to count bytes from offset in the file at `from` into a new or emptied file at
// `to` (with append, behind what `to` holds; others may have it open meanwhile), inside the
// system where it can (no pass through this process's memory); answers the bytes copied (fewer
// when `from` ends first or a write fails), or -1 when either file cannot be opened or `to`
// cannot be closed (its last bytes may be missing). With writeBack the copy starts writing
// itself to the disk as it goes, so that a flush of `to` soon after waits for little.
int64_t CopyFileRange(const std::string& from, uint64_t offset, uint64_t count, const std::string& to,
                      bool append = false, bool writeBack = false);
// A file read or written in big blocks at given offsets, straight to the system (no stream
// buffer between). Closed when it goes.
class BlockFile {
public:
    BlockFile() = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile();
    bool OpenToRead(const std::string& path);
    // Creates the file or empties it; with keep, what it holds stays (others may have it open).
    bool OpenToWrite(const std::string& path, bool keep);
    // Creates a new file; false when anything of that name is there already.
    bool OpenToCreate(const std::string& path);
    bool Size(uint64_t& size) const;
    // Up to count bytes from offset: the bytes read (fewer at the end of the file), -1 on an error.
    int64_t ReadAt(void* data, size_t count, uint64_t offset);
    bool WriteAt(const void* data, size_t count, uint64_t offset);
    // Starts writing the range to the disk without waiting for it (where the system can).
    void StartWriteBack(uint64_t offset, uint64_t count);
    // Waits until what was written is on the disk; may run beside writes from another thread.
    bool FlushData();
    // False when the last writes may not have reached the file.
    bool Close();

private:
    intptr_t handle = -1;
};
// A file written front to back. With toDisk the written part goes to the disk as the file
// grows, and a thread of its own flushes it every few dozen megabytes, so that a flush soon
// after the last write waits for little: the disk's own cache is emptied while the file is
// still coming. Without, it is written as it comes.
class AppendingFile {
public:
    explicit AppendingFile(bool toDisk = true) : toDisk(toDisk) {}
    ~AppendingFile();   // closes an open file; its name stays
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;

    // A new file: none of that name may exist yet, so nothing planted there is written through.
    bool Create(const std::string& path);
    // Creates the file or empties it; with keep, the writes go behind what it holds.
    bool Open(const std::string& path, bool keep);
    bool Write(const void* data, size_t size);   // false when not every byte was written
    uint64_t Size() const { return written; }    // what the file holds, as far as written here
    bool Close();   // false when the last bytes may be missing

private:
    void FlushLoop();
    void StopFlushing();

    const bool toDisk;
    BlockFile file;
    bool open = false;
    uint64_t written = 0;
    uint64_t sentToDisk = 0;
    uint64_t flushAsked = 0;     // the writer's, asked of the flusher
    std::thread flusher;
    std::mutex flushLock;
    std::condition_variable flushWanted;
    uint64_t flushWant = 0;      // under flushLock: bytes the flusher is to put on the disk
    uint64_t flushed = 0;        // under flushLock: bytes it has
    bool flushStop = false;
};
// Gives a file its execute permission; nothing to do on Windows.
SysResult MakeExecutable(const std::string& path);
