// ZipExtractor: walks a zip archive with minizip and writes its entries below the destination,
// files on several threads, each with its own handle on the archive.
//
// The walk reads the central directory first and plans every entry. Folder entries are made
// before any file; file entries are shared out in archive order to the threads, a run of one
// folder's entries (up to 1 MiB of them) to one thread. The lines an
// entry gives are kept with it and printed in archive order, and an error that ends the walk
// ends it at that entry as a walk of one entry at a time would: what the threads wrote for
// later entries (files and the folders made for them) is removed again. A file that is already
// there is replaced only once every entry before it is in, so nothing it held is lost to an
// entry the walk never reaches. Archives whose entries share a path (or make a folder where
// another entry writes a file) are walked by one thread, strictly in order.
#include "installer/ZipExtractor.h"

#include "MoxDepot/Utilities.h"
#include "installer/RelativePath.h"
#include "installer/StagedInstall.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Entry data goes straight from the library to the file in blocks of this size.
const unsigned kCopyBlock = 8192;
// The library does not terminate names that fill the buffer, so longer names are refused.
const unsigned kMaxName = 255;
const unsigned kMostThreads = 8;
// A thread takes the next entries of one folder together, up to this many bytes of them: a new
// file takes its folder's lock, and threads making files side by side in one folder mostly
// wait for each other there.
const uint64_t kShareBytes = 1u << 20;

std::atomic<unsigned> threadLimit{0};

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Room kept free beyond what the entries declare: a tenth more, and 16 MiB for the file system.
uint64_t WithMargin(uint64_t bytes) {
    uint64_t margin = bytes / 10 + 16ull * 1024 * 1024;
    return bytes > UINT64_MAX - margin ? UINT64_MAX : bytes + margin;
}

void AppendLine(std::string& log, const char* format, ...) {
    char line[2 * kMaxName + 4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0) return;
    // The lines go to standard output and name entries of the archive: one line each, whatever
    // the names hold, and no escape reaches a terminal.
    std::string text(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
    bool ended = !text.empty() && text.back() == '\n';
    if (ended) text.pop_back();
    log += EscapeControls(text);
    if (ended) log += '\n';
}

bool SameFolder(const std::string& a, const std::string& b) {
    size_t cut = a.find_last_of("/\\");
    return cut != std::string::npos && cut == b.find_last_of("/\\") && a.compare(0, cut, b, 0, cut) == 0;
}

enum EntryKind { ENTRY_SKIPPED, ENTRY_FOLDER, ENTRY_FILE, ENTRY_BROKEN };

struct Entry {
    EntryKind kind = ENTRY_SKIPPED;
    std::string name;   // as stored, for the lines
    std::string outPath;   // destination + name with slashes
    uint32_t dosDate = 0;
    uint64_t size = 0;   // declared uncompressed size
    unz64_file_pos position{};
    bool replaces = false;   // something is at outPath already
    std::string staged;   // with staging: the name its file is written to
    // Filled by whoever extracts the entry.
    std::string log;
    int status = UNZ_OK;   // not UNZ_OK: the walk ends with this entry
    bool incomplete = false;   // something of it was not written
    bool created = false;   // its file is new and was opened
    bool done = false;
};

class Walk {
public:
    Walk(const std::string& archive, const std::string& destination, StagedInstall* staging)
        : archive(archive), destination(destination), staging(staging) {}

    bool Run(unzFile zip);

private:
    void Plan(unzFile zip);
    bool PlanCurrent(unzFile zip, Entry& entry);
    void Work(unzFile zip, bool own);
    void ExtractFolder(size_t index);
    void ExtractFile(unzFile zip, size_t index, char* buffer);
    bool Abandoned(size_t index) const { return stopAt.load() < index; }
    void Finish(size_t index);
    void EndWalkAt(size_t index);
    bool MakeFolderChain(const std::string& folder, size_t index, std::string& log);
    bool MakeFolderLevel(const std::string& folder, size_t index, SysResult& made);
    void Undo(size_t last);

    std::string archive;
    std::string destination;
    StagedInstall* staging;   // files go beside their targets; nothing is replaced here
    std::vector<Entry> entries;
    std::vector<size_t> work;   // indices of the entries the threads take, in order
    std::vector<size_t> shareEnds;   // where each share of work ends; a thread takes a share whole
    bool serial = false;

    std::atomic<size_t> next{0};   // next share
    std::atomic<size_t> stopAt{SIZE_MAX};
    std::mutex lock;
    std::condition_variable changed;
    size_t committed = 0;   // entries before this one are in and ended no walk

    std::mutex folderLock;
    std::set<std::string> knownFolders;
    std::map<std::string, size_t> madeBy;   // folders this walk made: earliest entry needing it
    std::vector<std::string> madeOrder;
};

void Walk::Plan(unzFile zip) {
    unz_global_info global;
    bool countKnown = true;
    int err = unzGetGlobalInfo(zip, &global);
    if (err != UNZ_OK) {
        Entry broken;
        broken.kind = ENTRY_SKIPPED;
        AppendLine(broken.log, "error %d with zipfile in unzGetGlobalInfo \n", err);
        broken.incomplete = true;
        entries.push_back(broken);
        countKnown = false;
    }
    for (uLong i = 0; !countKnown || i < global.number_entry; ++i) {
        Entry entry;
        if (!PlanCurrent(zip, entry)) {
            entries.push_back(entry);
            return;
        }
        entries.push_back(entry);
        if (countKnown && i + 1 == global.number_entry) break;
        err = unzGoToNextFile(zip);
        // Without the entry count the end of the list is the only way to learn the walk is done.
        if (!countKnown && err == UNZ_END_OF_LIST_OF_FILE) return;
        if (err != UNZ_OK) {
            Entry broken;
            broken.kind = ENTRY_BROKEN;
            broken.status = err;
            AppendLine(broken.log, "error %d with zipfile in unzGoToNextFile\n", err);
            entries.push_back(broken);
            return;
        }
    }
}

// False when the central directory cannot be read on: the entry then ends the walk.
bool Walk::PlanCurrent(unzFile zip, Entry& entry) {
    char name[kMaxName + 1];
    unz_file_info64 info;
    int err = unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (err == UNZ_OK) err = unzGetFilePos64(zip, &entry.position);
    if (err != UNZ_OK) {
        entry.kind = ENTRY_BROKEN;
        entry.status = err;
        AppendLine(entry.log, "error %d with zipfile in unzGetCurrentFileInfo\n", err);
        return false;
    }
    if (info.size_filename > kMaxName) {
        AppendLine(entry.log, "skipping an entry whose name is longer than %u characters\n", kMaxName);
        entry.incomplete = true;
        return true;
    }
    name[info.size_filename] = '\0';
    entry.name = name;
    if (LeavesDestination(name)) {
        AppendLine(entry.log, "skipping %s: it would land outside the destination folder\n", name);
        entry.incomplete = true;
        return true;
    }
    // Backslashes become slashes so that a Windows-made archive makes folders on every platform.
    std::string relative(name);
    for (char& c : relative)
        if (c == '\\') c = '/';
    if (NamesDevice(relative)) {
        AppendLine(entry.log, "skipping %s: it names a device, not a file\n", name);
        entry.incomplete = true;
        return true;
    }
    entry.outPath = destination + relative;
    entry.kind = relative.empty() || relative.back() == '/' ? ENTRY_FOLDER : ENTRY_FILE;
    entry.dosDate = static_cast<uint32_t>(info.dosDate);
    entry.size = info.uncompressed_size;
    // A staged file replaces nothing while it is written: the staging looks when it puts it in place.
    if (entry.kind == ENTRY_FILE && !staging) entry.replaces = PathExists(entry.outPath);
    return true;
}

bool Walk::Run(unzFile zip) {
    Plan(zip);

    // An archive that cannot fit is not begun: a few megabytes may declare gigabytes.
    uint64_t declared = 0, free = 0;
    for (const Entry& e : entries)
        if (e.kind == ENTRY_FILE) declared = declared > UINT64_MAX - e.size ? UINT64_MAX : declared + e.size;
    if (FreeSpace(destination, free) && WithMargin(declared) > free) {
        std::printf("not enough free space to extract %s: %llu bytes, %llu free\n", EscapeControls(archive).c_str(),
                    static_cast<unsigned long long>(declared), static_cast<unsigned long long>(free));
        std::fflush(stdout);
        return false;
    }

    // Paths shared between entries make the order of writes matter: one thread, in order.
    std::set<std::string> files, folders;
    for (const Entry& e : entries) {
        if (e.kind != ENTRY_FILE && e.kind != ENTRY_FOLDER) continue;
        std::string key = PathKey(e.outPath.substr(destination.size()));
        if (e.kind == ENTRY_FILE && !files.insert(key).second) serial = true;
        if (e.kind == ENTRY_FOLDER) folders.insert(key);
        for (size_t cut = key.rfind('/'); cut != std::string::npos && cut > 0; cut = key.rfind('/', cut - 1))
            if (!folders.insert(key.substr(0, cut)).second) break;
    }
    for (const std::string& f : files)
        if (folders.count(f)) serial = true;

    // Staged all at once: one journal write and no lock taken while the threads write.
    if (staging) {
        std::vector<std::string> targets;
        for (const Entry& e : entries)
            if (e.kind == ENTRY_FILE) targets.push_back(e.outPath);
        std::vector<std::string> names = staging->StagePaths(targets);
        size_t n = 0;
        for (Entry& e : entries)
            if (e.kind == ENTRY_FILE) e.staged = names[n++];
    }

    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.kind == ENTRY_FILE || (serial && e.kind == ENTRY_FOLDER))
            work.push_back(i);
        else if (e.kind == ENTRY_FOLDER)
            ExtractFolder(i);
        else
            Finish(i);
    }

    uint64_t shareBytes = 0;
    for (size_t at = 0; at < work.size(); ++at) {
        const std::string& path = entries[work[at]].outPath;
        shareBytes += std::min<uint64_t>(entries[work[at]].size, kShareBytes);
        bool sameFolder = at + 1 < work.size() && SameFolder(path, entries[work[at + 1]].outPath);
        if (!sameFolder || shareBytes >= kShareBytes) {
            shareEnds.push_back(at + 1);
            shareBytes = 0;
        }
    }

    unsigned threads = threadLimit.load();
    if (threads == 0) threads = std::min(kMostThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (serial) threads = 1;
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, shareEnds.size())));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        unzFile own = unzOpen(archive.c_str());
        if (!own) break;
        try {
            helpers.emplace_back([this, own] { Work(own, true); });
        } catch (...) {
            unzClose(own);
            break;
        }
    }
    Work(zip, false);

    // Lines in archive order, up to the entry that ended the walk.
    bool all = true;
    size_t last = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return entries[i].done; });
        hold.unlock();
        std::fputs(entries[i].log.c_str(), stdout);
        if (entries[i].incomplete) all = false;
        if (entries[i].status != UNZ_OK) {
            all = false;
            last = i;
            break;
        }
    }
    for (std::thread& t : helpers) t.join();
    if (last < entries.size()) Undo(last);
    std::fflush(stdout);
    return all;
}

void Walk::Work(unzFile zip, bool own) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
    for (;;) {
        size_t share = next.fetch_add(1);
        if (share >= shareEnds.size()) break;
        for (size_t at = share == 0 ? 0 : shareEnds[share - 1]; at < shareEnds[share]; ++at) {
            size_t index = work[at];
            Entry& entry = entries[index];
            if (Abandoned(index)) {
                Finish(index);
                continue;
            }
            if (!buffer) {
                AppendLine(entry.log, "Error allocating memory\n");
                entry.status = UNZ_INTERNALERROR;
                EndWalkAt(index);
            } else if (entry.kind == ENTRY_FOLDER) {
                ExtractFolder(index);
                continue;
            } else {
                ExtractFile(zip, index, buffer.get());
            }
            Finish(index);
        }
    }
    if (own) unzClose(zip);
}

void Walk::ExtractFolder(size_t index) {
    Entry& entry = entries[index];
    AppendLine(entry.log, "creating directory: %s\n", entry.name.c_str());
    // A folder entry may come without entries for the folders above it.
    if (!MakeFolderChain(entry.outPath, index, entry.log)) entry.incomplete = true;
    Finish(index);
}

void Walk::ExtractFile(unzFile zip, size_t index, char* buffer) {
    Entry& entry = entries[index];
    if (entry.replaces && !staging) {
        // Every entry before this one must be in: the walk may yet end before it.
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return committed >= index || Abandoned(index); });
        if (Abandoned(index)) return;
    }
    int err = unzGoToFilePos64(zip, &entry.position);
    if (err != UNZ_OK) {
        AppendLine(entry.log, "error %d with zipfile in unzGetCurrentFileInfo\n", err);
        entry.status = err;
        EndWalkAt(index);
        return;
    }
    err = unzOpenCurrentFile(zip);
    if (err != UNZ_OK) {
        AppendLine(entry.log, "error %d with zipfile in unzOpenCurrentFile\n", err);
    } else {
        const std::string& path = entry.outPath;
        size_t lastSep = path.find_last_of("/\\");
        if (lastSep != std::string::npos && lastSep > 0) {
            MakeFolderChain(path.substr(0, lastSep), index, entry.log);
        }
        const std::string& written = staging ? entry.staged : path;
        std::FILE* out = written.empty() ? nullptr : std::fopen(written.c_str(), "wb");
        if (!out) {
            AppendLine(entry.log, "error opening %s\n", path.c_str());
            entry.incomplete = true;
        } else {
            entry.created = !entry.replaces && !staging;   // a staged file is the staging's to remove
            AppendLine(entry.log, " extracting: %s\n", path.c_str());
            bool complete = false;
            uint64_t left = entry.size;   // the declared size bounds what the entry may write
            while (!Abandoned(index)) {
                int got = unzReadCurrentFile(zip, buffer, kCopyBlock);
                if (got < 0) {
                    AppendLine(entry.log, "error %d with zipfile in unzReadCurrentFile\n", got);
                    err = got;
                    break;
                }
                if (got == 0) {
                    complete = true;
                    break;
                }
                if (static_cast<uint64_t>(got) > left) {
                    AppendLine(entry.log, "error: %s inflates past its declared size\n", entry.name.c_str());
                    err = UNZ_BADZIPFILE;
                    break;
                }
                left -= static_cast<uint64_t>(got);
                if (std::fwrite(buffer, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
                    AppendLine(entry.log, "error in writing extracted file\n");
                    err = -1;
                    break;
                }
            }
            // The last block may only reach the file at the flush; the times are set on the
            // open file, after the last write and without opening it again.
            bool flushed = std::fflush(out) == 0;
            if (complete && flushed) SetFileTimesFromDos(out, entry.dosDate);
            if ((std::fclose(out) != 0 || !flushed) && complete) {
                AppendLine(entry.log, "error in writing extracted file\n");
                err = -1;
                complete = false;
            }
        }
    }
    if (err == UNZ_OK) {
        err = unzCloseCurrentFile(zip);
        if (err != UNZ_OK) AppendLine(entry.log, "error %d with zipfile in unzCloseCurrentFile\n", err);
    } else {
        unzCloseCurrentFile(zip);
    }
    entry.status = err;
    if (err != UNZ_OK) EndWalkAt(index);
}

void Walk::Finish(size_t index) {
    std::lock_guard<std::mutex> hold(lock);
    entries[index].done = true;
    while (committed < entries.size() && entries[committed].done && entries[committed].status == UNZ_OK) ++committed;
    changed.notify_all();
}

void Walk::EndWalkAt(size_t index) {
    size_t seen = stopAt.load();
    while (index < seen && !stopAt.compare_exchange_weak(seen, index)) {
    }
    std::lock_guard<std::mutex> hold(lock);
    changed.notify_all();
}

// Takes back what was written for the entries after the one that ended the walk.
void Walk::Undo(size_t last) {
    for (size_t i = last + 1; i < entries.size(); ++i)
        if (entries[i].created) RemoveFile(entries[i].outPath);
    for (auto it = madeOrder.rbegin(); it != madeOrder.rend(); ++it)
        if (madeBy[*it] > last) RemoveEmptyFolder(*it);
}

// Makes one folder level and notes who needed it; folders known to be there cost no call.
bool Walk::MakeFolderLevel(const std::string& folder, size_t index, SysResult& made) {
    std::lock_guard<std::mutex> hold(folderLock);
    auto mine = madeBy.find(folder);
    if (mine != madeBy.end()) mine->second = std::min(mine->second, index);
    if (knownFolders.count(folder)) {
        made = SysResult();
        return true;
    }
    made = staging ? staging->MakeFolders(folder) : MakeDirectory(folder);
    if (made) {
        madeBy[folder] = index;
        madeOrder.push_back(folder);
    }
    if (made || made == SYS_EXISTS) knownFolders.insert(folder);
    return made || made == SYS_EXISTS;
}

// Creates a folder and the folders above it; true when the folder is there afterwards.
bool Walk::MakeFolderChain(const std::string& folder, size_t index, std::string& log) {
    if (folder.empty()) return true;
    std::string whole = folder;
    if (IsSeparator(whole.back())) whole.pop_back();
    SysResult made;
    if (MakeFolderLevel(whole, index, made)) return true;
    for (size_t i = 1; i < whole.size(); ++i) {
        if (!IsSeparator(whole[i])) continue;
        std::string prefix = whole.substr(0, i);
        MakeFolderLevel(prefix, index, made);
        if (made == SYS_NOT_FOUND) {
            AppendLine(log, "couldn't create directory %s\n", prefix.c_str());
            return false;
        }
    }
    bool there = MakeFolderLevel(whole, index, made);
    if (made == SYS_NOT_FOUND) AppendLine(log, "couldn't create directory %s\n", whole.c_str());
    return there;
}

}   // namespace

void ZipExtractor::SetThreadLimit(unsigned limit) { threadLimit.store(limit); }

bool ZipExtractor::Extract(MoxStr archivePath, MoxStr destinationFolder, StagedInstall* staging) {
    destination = destinationFolder;
    allWritten = false;
    std::string opened = archivePath.Str();
    unzFile zip = unzOpen(opened.c_str());
    if (!zip) {
        opened += ".zip";
        zip = unzOpen(opened.c_str());
    }
    if (!zip) return false;
    Walk walk(opened, destination.Str(), staging);
    allWritten = walk.Run(zip);
    unzClose(zip);
    return true;
}
