// ZipExtractor: walks a zip archive with minizip and writes its entries below the destination.
#include "installer/ZipExtractor.h"

#include "installer/StagedInstall.h"
#include "platform/FileSystem.h"

#include <minizip/unzip.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Entry data goes straight from the library to the file in blocks of this size.
const unsigned kCopyBlock = 8192;
// The library does not terminate names that fill the buffer, so longer names are refused.
const unsigned kMaxName = 255;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A name that starts at a root, names a drive or climbs with ".." would land outside the
// destination. Both separators count: archives made on Windows use backslashes.
bool LeavesDestination(const char* name) {
    if (IsSeparator(name[0]) || std::strchr(name, ':')) return true;
    const char* part = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return true;
            if (*p == '\0') return false;
            part = p + 1;
        }
    }
}

}  // namespace

bool ZipExtractor::Extract(MoxStr archivePath, MoxStr destinationFolder, StagedInstall* stagedInstall) {
    destination = destinationFolder;
    staging = stagedInstall;
    allWritten = false;
    unzFile zip = unzOpen(archivePath.CStr());
    if (!zip) zip = unzOpen((archivePath + ".zip").CStr());
    if (!zip) return false;
    allWritten = true;
    if (ExtractAll(zip) != UNZ_OK) allWritten = false;
    unzClose(zip);
    return true;
}

int ZipExtractor::ExtractAll(void* zip) {
    unz_global_info global;
    bool countKnown = true;
    int err = unzGetGlobalInfo(zip, &global);
    if (err != UNZ_OK) {
        std::printf("error %d with zipfile in unzGetGlobalInfo \n", err);
        countKnown = false;
        allWritten = false;
    }
    for (uLong i = 0; !countKnown || i < global.number_entry; ++i) {
        err = ExtractCurrent(zip);
        if (err != UNZ_OK) return err;
        if (countKnown && i + 1 == global.number_entry) break;
        err = unzGoToNextFile(zip);
        // Without the entry count the end of the list is the only way to learn the walk is done.
        if (!countKnown && err == UNZ_END_OF_LIST_OF_FILE) return UNZ_OK;
        if (err != UNZ_OK) {
            std::printf("error %d with zipfile in unzGoToNextFile\n", err);
            return err;
        }
    }
    return UNZ_OK;
}

int ZipExtractor::ExtractCurrent(void* zip) {
    char name[kMaxName + 1];
    unz_file_info info;
    int err = unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) {
        std::printf("error %d with zipfile in unzGetCurrentFileInfo\n", err);
        return err;
    }
    if (info.size_filename > kMaxName) {
        std::printf("skipping an entry whose name is longer than %u characters\n", kMaxName);
        allWritten = false;
        return UNZ_OK;
    }
    name[info.size_filename] = '\0';

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBlock]);
    if (!buffer) {
        std::printf("Error allocating memory\n");
        return UNZ_INTERNALERROR;
    }

    if (LeavesDestination(name)) {
        std::printf("skipping %s: it would land outside the destination folder\n", name);
        allWritten = false;
        return UNZ_OK;
    }
    // Backslashes become slashes so that a Windows-made archive makes folders on every platform.
    std::string stored(name);
    for (char& c : stored)
        if (c == '\\') c = '/';
    MoxStr relative(stored);

    if (stored.empty() || stored.back() == '/') {
        std::printf("creating directory: %s\n", name);
        // A folder entry may come without entries for the folders above it.
        if (!MakeFolderChain(destination + relative)) allWritten = false;
        return UNZ_OK;
    }

    MoxStr outPath = destination + relative;
    err = unzOpenCurrentFile(zip);
    if (err != UNZ_OK) {
        std::printf("error %d with zipfile in unzOpenCurrentFile\n", err);
    } else {
        const char* lastSep = nullptr;
        for (const char* p = outPath.CStr(); *p; ++p)
            if (IsSeparator(*p)) lastSep = p;
        // A staged file's folders are made by the staging, which remembers them.
        if (lastSep && !staging) MakeFolderChain(outPath.Left(static_cast<int>(lastSep - outPath.CStr())));
        std::string written = staging ? staging->StagePath(outPath.Str()) : outPath.Str();
        const char* path = written.c_str();

        std::FILE* out = written.empty() ? nullptr : std::fopen(path, "wb");
        if (!out) {
            std::printf("error opening %s\n", outPath.CStr());
            allWritten = false;
        } else {
            std::printf(" extracting: %s\n", outPath.CStr());
            bool complete = false;
            for (;;) {
                int got = unzReadCurrentFile(zip, buffer.get(), kCopyBlock);
                if (got < 0) {
                    std::printf("error %d with zipfile in unzReadCurrentFile\n", got);
                    err = got;
                    break;
                }
                if (got == 0) {
                    complete = true;
                    break;
                }
                if (std::fwrite(buffer.get(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
                    std::printf("error in writing extracted file\n");
                    err = -1;
                    break;
                }
            }
            // The last block may only reach the disk at close.
            if (std::fclose(out) != 0 && complete) {
                std::printf("error in writing extracted file\n");
                err = -1;
                complete = false;
            }
            if (complete) SetFileTimesFromDos(written, static_cast<uint32_t>(info.dosDate));
        }
    }
    if (err == UNZ_OK) {
        err = unzCloseCurrentFile(zip);
        if (err != UNZ_OK) std::printf("error %d with zipfile in unzCloseCurrentFile\n", err);
    } else {
        unzCloseCurrentFile(zip);
    }
    return err;
}

// Creates a folder and the folders above it; true when the folder is there afterwards.
bool ZipExtractor::MakeFolderChain(const MoxStr& folder) {
    if (folder.IsEmpty()) return true;
    if (staging) {
        MakeDirectoryResult made = staging->MakeFolders(folder.Str());
        return made == MAKEDIR_OK || made == MAKEDIR_EXISTS;
    }
    MoxStr whole = folder;
    if (IsSeparator(whole.GetAt(whole.Length() - 1))) whole.DropRight(1);
    MakeDirectoryResult made = MakeDirectory(whole.Str());
    if (made == MAKEDIR_OK || made == MAKEDIR_EXISTS) return true;
    const char* text = whole.CStr();
    for (int i = 1; i < whole.Length(); ++i) {
        if (!IsSeparator(text[i])) continue;
        MoxStr prefix = whole.Left(i);
        if (MakeDirectory(prefix.Str()) == MAKEDIR_PATH_NOT_FOUND) {
            std::printf("couldn't create directory %s\n", prefix.CStr());
            return false;
        }
    }
    made = MakeDirectory(whole.Str());
    if (made == MAKEDIR_PATH_NOT_FOUND) std::printf("couldn't create directory %s\n", whole.CStr());
    return made == MAKEDIR_OK || made == MAKEDIR_EXISTS;
}
