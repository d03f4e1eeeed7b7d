// Opening zip archives for minizip: the file (or the part of it that holds the archive) is shown
// to it cut after its end record, so the record is the last 22 bytes whatever comment follows it.
#include "installer/ZipArchive.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

const unsigned kEndRecord = 22;
const unsigned kLongestComment = 0xFFFF;

struct Window {
    uint64_t start;
    uint64_t length;
};

struct CutStream {
    zlib_filefunc64_def base;
    voidpf stream;
    ZPOS64_T start;   // where the archive begins in the file
    ZPOS64_T end;   // just after the end record, from start
};

unsigned Read16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t Read32(const unsigned char* p) { return Read16(p) | (static_cast<uint32_t>(Read16(p + 2)) << 16); }
uint64_t Read64(const unsigned char* p) { return Read32(p) | (static_cast<uint64_t>(Read32(p + 4)) << 32); }

const unsigned kZip64Locator = 20, kZip64Record = 56;

struct EndRecord {
    bool found = false;
    ZPOS64_T at = 0;
    unsigned entries = 0;
    uint32_t directoryBytes = 0;
    uint32_t directoryOffset = 0;
    // A Zip64 locator just before the record: where its Zip64 end record lies, from the window's start.
    bool zip64 = false;
    uint64_t zip64At = 0;
};

// The bytes from start to the window's end or the file's.
ZPOS64_T WindowSize(zlib_filefunc64_def& io, voidpf stream, const Window& window) {
    if (io.zseek64_file(io.opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END) != 0) return 0;
    ZPOS64_T size = io.ztell64_file(io.opaque, stream);
    if (size == static_cast<ZPOS64_T>(-1) || size < window.start) return 0;
    size -= window.start;
    return size < window.length ? size : window.length;
}

// The last end-record signature with room for the record after it, as minizip takes it.
EndRecord FindEndRecord(zlib_filefunc64_def& io, voidpf stream, const Window& window) {
    EndRecord record;
    ZPOS64_T size = WindowSize(io, stream, window);
    if (size < kEndRecord) return record;
    ZPOS64_T back = size < kEndRecord + kLongestComment ? size : kEndRecord + kLongestComment;
    std::vector<unsigned char> tail(static_cast<size_t>(back));
    if (io.zseek64_file(io.opaque, stream, window.start + size - back, ZLIB_FILEFUNC_SEEK_SET) != 0 ||
        io.zread_file(io.opaque, stream, tail.data(), static_cast<uLong>(back)) != back)
        return record;
    for (size_t i = tail.size() - kEndRecord + 1; i-- > 0;) {
        const unsigned char* p = tail.data() + i;
        if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6) {
            record.found = true;
            record.at = size - back + i;   // from the window's start
            record.entries = Read16(p + 10);
            record.directoryBytes = Read32(p + 12);
            record.directoryOffset = Read32(p + 16);
            // minizip takes the Zip64 record whenever its locator is there, as this does.
            if (i >= kZip64Locator) {
                const unsigned char* locator = p - kZip64Locator;
                record.zip64 = locator[0] == 'P' && locator[1] == 'K' && locator[2] == 6 && locator[3] == 7;
                record.zip64At = Read64(locator + 8);
            } else if (size - back + i >= kZip64Locator) {
                unsigned char locator[kZip64Locator];
                if (io.zseek64_file(io.opaque, stream, window.start + size - back + i - kZip64Locator,
                                    ZLIB_FILEFUNC_SEEK_SET) == 0 &&
                    io.zread_file(io.opaque, stream, locator, kZip64Locator) == kZip64Locator && locator[0] == 'P' &&
                    locator[1] == 'K' && locator[2] == 6 && locator[3] == 7) {
                    record.zip64 = true;
                    record.zip64At = Read64(locator + 8);
                }
            }
            break;
        }
    }
    return record;
}

voidpf ZCALLBACK CutOpen(voidpf opaque, const void* filename, int mode) {
    const Window& window = *static_cast<const Window*>(opaque);
    CutStream* cut = new (std::nothrow) CutStream;
    if (!cut) return nullptr;
    fill_fopen64_filefunc(&cut->base);
    cut->stream = cut->base.zopen64_file(cut->base.opaque, filename, mode);
    if (!cut->stream) {
        delete cut;
        return nullptr;
    }
    cut->start = window.start;
    // Without a record minizip fails on its own.
    EndRecord record = FindEndRecord(cut->base, cut->stream, window);
    cut->end = record.found ? record.at + kEndRecord : WindowSize(cut->base, cut->stream, window);
    return cut;
}

uLong ZCALLBACK CutRead(voidpf, voidpf stream, void* buf, uLong size) {
    CutStream* cut = static_cast<CutStream*>(stream);
    return cut->base.zread_file(cut->base.opaque, cut->stream, buf, size);
}

uLong ZCALLBACK CutWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK CutTell(voidpf, voidpf stream) {
    CutStream* cut = static_cast<CutStream*>(stream);
    ZPOS64_T at = cut->base.ztell64_file(cut->base.opaque, cut->stream);
    return at == static_cast<ZPOS64_T>(-1) || at < cut->start ? static_cast<ZPOS64_T>(-1) : at - cut->start;
}

long ZCALLBACK CutSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    CutStream* cut = static_cast<CutStream*>(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_END) {
        origin = ZLIB_FILEFUNC_SEEK_SET;
        offset += cut->end;
    }
    if (origin == ZLIB_FILEFUNC_SEEK_SET) offset += cut->start;
    return cut->base.zseek64_file(cut->base.opaque, cut->stream, offset, origin);
}

int ZCALLBACK CutClose(voidpf, voidpf stream) {
    CutStream* cut = static_cast<CutStream*>(stream);
    int result = cut->base.zclose_file(cut->base.opaque, cut->stream);
    delete cut;
    return result;
}

int ZCALLBACK CutError(voidpf, voidpf stream) {
    CutStream* cut = static_cast<CutStream*>(stream);
    return cut->base.zerror_file(cut->base.opaque, cut->stream);
}

}   // namespace

unzFile OpenZipArchive(const std::string& path, uint64_t start, uint64_t length) {
    // minizip hands this to the open call only, during unzOpen2_64.
    Window window{start, length};
    zlib_filefunc64_def io;
    io.zopen64_file = CutOpen;
    io.zread_file = CutRead;
    io.zwrite_file = CutWrite;
    io.ztell64_file = CutTell;
    io.zseek64_file = CutSeek;
    io.zclose_file = CutClose;
    io.zerror_file = CutError;
    io.opaque = &window;
    return unzOpen2_64(path.c_str(), &io);
}

bool IsEmptyZipArchive(const std::string& path, uint64_t start, uint64_t length) {
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    voidpf stream = io.zopen64_file(io.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    if (!stream) return false;
    EndRecord record = FindEndRecord(io, stream, Window{start, length});
    io.zclose_file(io.opaque, stream);
    return record.found && record.entries == 0 && record.directoryBytes == 0;
}

bool ReadZipDirectory(const std::string& path, uint64_t start, uint64_t length, ZipDirectory& directory) {
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    voidpf stream = io.zopen64_file(io.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    if (!stream) return false;
    EndRecord record = FindEndRecord(io, stream, Window{start, length});
    bool read = record.found;
    if (read && record.zip64) {
        unsigned char zip64[kZip64Record];
        read = io.zseek64_file(io.opaque, stream, start + record.zip64At, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
               io.zread_file(io.opaque, stream, zip64, kZip64Record) == kZip64Record && zip64[0] == 'P' &&
               zip64[1] == 'K' && zip64[2] == 6 && zip64[3] == 6;
        if (read) {
            directory.counted = Read64(zip64 + 32);
            directory.bytes = Read64(zip64 + 40);
            directory.end = Read64(zip64 + 48) + directory.bytes;
        }
    } else if (read) {
        directory.counted = record.entries;
        directory.bytes = record.directoryBytes;
        directory.end = static_cast<uint64_t>(record.directoryOffset) + record.directoryBytes;
    }
    io.zclose_file(io.opaque, stream);
    return read;
}
