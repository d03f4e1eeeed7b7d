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
#include "installer/Bzip2Decoder.h"
#include "installer/Journal.h"
#include "installer/RelativePath.h"
#include "installer/StagedInstall.h"
#include "installer/ZipArchive.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"
#include "platform/WorkerThread.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
// Targets staged at a time before the threads begin: their names are made and dropped a share
// at a time, never all held at once.
const size_t kStageShare = 1024;

std::atomic<unsigned> threadLimit{0};

const unsigned kMethodStored = 0, kMethodDeflate = 8, kMethodBzip2 = 12;
const unsigned kFlagEncrypted = 1;

// The methods' names as the zip format lists them, for the line that refuses an archive.
const char* MethodName(unsigned method) {
    switch (method) {
    case 1: return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5: return "Reduce";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20:
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    default: return "unknown";
    }
}

// The Unix mode an archive made on Unix keeps in the high half of the external attributes; 0
// for archives from elsewhere.
unsigned UnixMode(uLong madeBy, uLong external) {
    return (madeBy >> 8) == 3 ? static_cast<unsigned>(external >> 16) : 0;
}
bool IsLink(unsigned unixMode) { return (unixMode & 0170000) == 0120000; }

uint32_t Little32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const unsigned kFlagUtf8 = 0x800;

// The upper half of IBM code page 437, the zip format's code page for names without the UTF-8 flag.
const uint16_t kCodePage437[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (more == 4 || (c >= 0xC0 && c < 0xC2) || c > 0xF4 || i + more >= text.size()) return false;
        uint32_t code = more == 0 ? c : c & (0x3F >> more);
        for (size_t k = 1; k <= more; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// A stored name as UTF-8: flagged names are UTF-8 already, and so are unflagged ones that are
// valid UTF-8 (many tools write it without the flag); any other is code page 437.
std::string DecodeName(const std::string& stored, unsigned flag) {
    if ((flag & kFlagUtf8) || IsValidUtf8(stored)) return stored;
    std::string text;
    for (char ch : stored) {
        unsigned char c = static_cast<unsigned char>(ch);
        uint32_t code = c < 0x80 ? c : kCodePage437[c - 0x80];
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

// The Info-ZIP Unicode Path field (0x7075: version 1, the CRC of the name as stored, the name in
// UTF-8), when it is meant for the stored name: a tool that renamed the entry left the field's
// CRC behind, and then the stored name counts.
bool UnicodePath(const unsigned char* extra, size_t size, const std::string& stored, std::string& name) {
    for (size_t at = 0; at + 4 <= size;) {
        unsigned id = extra[at] | (extra[at + 1] << 8), length = extra[at + 2] | (extra[at + 3] << 8);
        const unsigned char* data = extra + at + 4;
        if (at + 4 + length > size) break;
        if (id == 0x7075 && length >= 5 && data[0] == 1) {
            uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
            std::string text(reinterpret_cast<const char*>(data + 5), length - 5);
            if (Little32(data + 1) != static_cast<uint32_t>(crc) || text.empty() || !IsValidUtf8(text)) return false;
            name = text;
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// The modification time, in seconds since 1970 UTC, that a central directory's extra fields
// carry, as unzip takes it: the extended timestamp (0x5455: flags, with bit 0 the time), else
// the NTFS times (0x000a, tag 1: modification time in 100 ns steps from 1601), else the old
// Unix field (0x5855: access time, modification time).
bool ModificationTime(const unsigned char* extra, size_t size, int64_t& seconds) {
    bool found = false;
    int rank = 0;   // of the field found: lower wins
    for (size_t at = 0; at + 4 <= size;) {
        unsigned id = extra[at] | (extra[at + 1] << 8), length = extra[at + 2] | (extra[at + 3] << 8);
        const unsigned char* data = extra + at + 4;
        if (at + 4 + length > size) break;
        // Unsigned, as unzip and bsdtar read it: the field reaches 2106, not back to 1901.
        if (id == 0x5455 && length >= 5 && (data[0] & 1)) {
            seconds = Little32(data + 1);
            return true;
        }
        if (id == 0x000a && length >= 32 && (!found || rank > 1) && (data[4] | (data[5] << 8)) == 1 &&
            (data[6] | (data[7] << 8)) >= 24) {
            uint64_t ticks = Little32(data + 8) | (static_cast<uint64_t>(Little32(data + 12)) << 32);
            seconds = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
            found = true;
            rank = 1;
        }
        if (id == 0x5855 && length >= 8 && !found) {
            seconds = static_cast<int32_t>(Little32(data + 4));
            found = true;
            rank = 2;
        }
        at += 4 + length;
    }
    return found;
}

// Why an entry's data can never be decoded here; empty when it can. Method 99 is AES encryption.
std::string Unextractable(const std::string& name, unsigned method, unsigned flag) {
    if ((flag & kFlagEncrypted) || method == 99) return name + " is encrypted";
    if (method == kMethodStored || method == kMethodDeflate || method == kMethodBzip2) return std::string();
    return name + " is compressed with method " + std::to_string(method) + " (" + MethodName(method) + ")";
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The room an archive's files take: their declared sizes, per file up to one allocation unit
// more for its last part and one for what the file system keeps of it, and a tenth on top.
uint64_t RoomNeeded(uint64_t declared, uint64_t files, uint64_t unit) {
    uint64_t blocks = files > UINT64_MAX / (2 * unit) ? UINT64_MAX : files * 2 * unit;
    return SaturatingAdd(SaturatingAdd(declared, declared / 10), blocks);
}

template <typename Log>
void AppendLine(Log& log, const char* format, ...) {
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

// A reader's own code for bzip2 data that does not decode; minizip's codes are all above it.
const int kBrokenBzip2 = -1000;

// The bytes of the open entry as they are to be written: what minizip gives, or with bzip2 what
// the decoder makes of minizip's raw bytes, summed for the CRC on the way.
class EntryReader {
public:
    // input: a block of kCopyBlock bytes for the raw bytes of a bzip2 entry, else null.
    EntryReader(unzFile zip, char* input) : zip(zip), input(input) {
        if (input && !decoder.Begin()) broken = true;
    }
    // Bytes written to out (at most count), 0 at the entry's end, below 0 on an error.
    int Read(char* out, unsigned count) {
        if (!input) return unzReadCurrentFile(zip, out, count);
        for (;;) {
            if (broken) return kBrokenBzip2;
            if (pendingBytes == 0 && !drained) {
                int got = unzReadCurrentFile(zip, input, kCopyBlock);
                if (got < 0) return got;
                drained = got == 0;
                pending = input;
                pendingBytes = static_cast<size_t>(got);
            }
            size_t made = 0;
            Bzip2Decoder::Result result = decoder.Decode(pending, pendingBytes, out, count, made);
            if (made > 0) {
                crc = crc32(crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(made));
                return static_cast<int>(made);
            }
            if (result == Bzip2Decoder::BZIP2_END) return 0;
            // A stream cut short never ends: with no input left it is damaged.
            if (result == Bzip2Decoder::BZIP2_BROKEN || (drained && pendingBytes == 0)) broken = true;
        }
    }
    uint32_t Crc() const { return static_cast<uint32_t>(crc); }

private:
    unzFile zip;
    char* input;
    Bzip2Decoder decoder;
    const char* pending = nullptr;
    size_t pendingBytes = 0;
    bool drained = false;
    bool broken = false;
    uLong crc = 0;
};

// What most entries print is kept as one character until it is printed: a line of its own per
// entry would take more memory than the entry. AppendLine never lets these through.
const char kExtractingMark = '\x01', kCreatingMark = '\x02';

// A link's target is a short text; longer is no link a game ships.
const uint64_t kLongestLink = 4095;
// Links followed while one link's target is resolved: more is a loop.
const int kMostLinksFollowed = 40;

enum EntryKind : uint8_t { ENTRY_SKIPPED, ENTRY_FOLDER, ENTRY_FILE, ENTRY_LINK, ENTRY_NAMELESS, ENTRY_BROKEN };

// What an entry prints, kept small: most print one mark, held here; anything more goes to a
// text of its own.
class EntryLog {
public:
    EntryLog() = default;
    EntryLog(const EntryLog& other) : mark(other.mark), more(other.more ? new std::string(*other.more) : nullptr) {}
    EntryLog& operator=(const EntryLog& other) {
        mark = other.mark;
        more.reset(other.more ? new std::string(*other.more) : nullptr);
        return *this;
    }
    EntryLog(EntryLog&&) = default;
    EntryLog& operator=(EntryLog&&) = default;
    EntryLog& operator+=(char c) {
        if (!mark && !more) {
            mark = c;
        } else {
            Spill();
            *more += c;
        }
        return *this;
    }
    EntryLog& operator+=(const std::string& text) {
        if (text.size() == 1) return *this += text[0];   // a mark alone stays a mark
        if (text.empty()) return *this;
        Spill();
        *more += text;
        return *this;
    }
    std::string Text() const { return more ? *more : mark ? std::string(1, mark) : std::string(); }

private:
    void Spill() {
        if (more) return;
        more.reset(new std::string);
        if (mark) *more += mark;
        mark = 0;
    }
    char mark = 0;   // never a line's: AppendLine lets no control character through
    std::unique_ptr<std::string> more;
};

// One entry of the central directory, kept small: an archive may hold hundreds of thousands.
// Its name lies in the walk's names (Walk::Name); its path is the destination and the name
// with slashes (Walk::OutPath).
struct Entry {
    unz64_file_pos position{};
    uint64_t size = 0;   // declared uncompressed size
    int64_t unixTime = 0;
    // Filled by whoever extracts the entry.
    EntryLog log;
    uint32_t nameAt = 0;
    uint32_t nameBytes = 0;
    uint32_t dosDate = 0;
    uint32_t crc = 0;   // from the central directory
    uint32_t unixMode = 0;   // 0 unless made on Unix
    int status = UNZ_OK;   // not UNZ_OK: the walk ends with this entry
    uint16_t method = 0;
    uint16_t flag = 0;
    EntryKind kind = ENTRY_SKIPPED;
    bool hasUnixTime = false;   // the extended timestamp's modification time, UTC
    bool replaces = false;   // something is at its path already
    bool unstaged = false;   // with staging: no name was given for its file
    bool incomplete = false;   // something of it was not written
    bool created = false;   // its file is new and was opened
    bool done = false;
};

// Where an entry's decoded bytes go.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // Once the entry's data is open; false: nothing is written (the line in log says why).
    virtual bool Begin(std::string& log) { return true; }
    virtual bool Write(const char* data, size_t count) = 0;
};

class TextSink : public EntrySink {
public:
    bool Write(const char* data, size_t count) override {
        text.append(data, count);
        return true;
    }
    std::string text;
};

class NoSink : public EntrySink {
public:
    bool Write(const char*, size_t) override { return true; }
};

// Decodes one entry's data into sink, held to what the central directory says of it: never more
// than its declared size, all of it, and its CRC (minizip checks it when the entry is closed,
// except for bzip2 data, decoded here). UNZ_OK, else the error, its line in log; complete when
// every byte reached the sink and passed. stop, asked between blocks, ends the entry early.
int DecodeEntry(unzFile zip, const Entry& entry, const std::string& name, char* buffer, EntrySink& sink,
                std::string& log, bool& complete, const std::function<bool()>& stop) {
    complete = false;
    unz64_file_pos position = entry.position;
    int err = unzGoToFilePos64(zip, &position);
    if (err != UNZ_OK) {
        AppendLine(log, "error %d with zipfile in unzGetCurrentFileInfo\n", err);
        return err;
    }
    // bzip2 data is taken raw and decoded here; minizip would hand it over undecoded.
    bool bzip2 = entry.method == kMethodBzip2;
    err = bzip2 ? unzOpenCurrentFile2(zip, nullptr, nullptr, 1) : unzOpenCurrentFile(zip);
    if (err != UNZ_OK) {
        AppendLine(log, "error %d with zipfile in unzOpenCurrentFile\n", err);
        unzCloseCurrentFile(zip);
        return err;
    }
    if (!sink.Begin(log)) {
        unzCloseCurrentFile(zip);
        return UNZ_OK;
    }
    EntryReader reader(zip, bzip2 ? &buffer[kCopyBlock] : nullptr);
    bool whole = false;
    uint64_t left = entry.size;   // the declared size bounds what the entry may write
    while (!(stop && stop())) {
        int got = reader.Read(buffer, kCopyBlock);
        if (got < 0) {
            if (got == kBrokenBzip2)
                AppendLine(log, "error: %s holds damaged bzip2 data\n", name.c_str());
            else
                AppendLine(log, "error %d with zipfile in unzReadCurrentFile\n", got);
            err = got == kBrokenBzip2 ? UNZ_BADZIPFILE : got;
            break;
        }
        if (got == 0) {
            whole = true;
            break;
        }
        if (static_cast<uint64_t>(got) > left) {
            AppendLine(log, "error: %s inflates past its declared size\n", name.c_str());
            err = UNZ_BADZIPFILE;
            break;
        }
        left -= static_cast<uint64_t>(got);
        if (!sink.Write(buffer, static_cast<size_t>(got))) {
            AppendLine(log, "error in writing extracted file\n");
            err = -1;
            break;
        }
    }
    if (whole && left != 0) {
        AppendLine(log, "error: %s ends before its declared size\n", name.c_str());
        err = UNZ_BADZIPFILE;
        whole = false;
    } else if (whole && bzip2 && reader.Crc() != entry.crc) {
        AppendLine(log, "error %d with zipfile in unzCloseCurrentFile\n", UNZ_CRCERROR);
        err = UNZ_CRCERROR;
        whole = false;
    }
    if (err == UNZ_OK) {
        err = unzCloseCurrentFile(zip);
        if (err != UNZ_OK) AppendLine(log, "error %d with zipfile in unzCloseCurrentFile\n", err);
    } else {
        unzCloseCurrentFile(zip);
    }
    complete = whole && err == UNZ_OK;
    return err;
}

// An entry's fault as the tools give it: the install's line, led by the entry's name.
std::string Cause(const std::string& name, const std::string& log) {
    std::string line = log.substr(0, log.find('\n'));
    if (line.compare(0, 7, "error: ") == 0 && line.compare(7, name.size(), name) == 0) return line.substr(7);
    return name + ": " + line;
}

std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string JoinedKey(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return PathKey(joined);
}

// Follows a link's target text from the parts of its folder, through the archive's other links
// (keyed by PathKey): false when it is absolute, climbs above the destination or loops.
bool ResolveLink(const std::string& text, std::vector<std::string>& parts,
                 const std::map<std::string, std::string>& links, int& budget) {
    if (text.empty() || IsSeparator(text[0]) || (text.size() > 1 && text[1] == ':')) return false;
    for (const std::string& part : PathParts(text)) {
        if (part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
        auto link = links.find(JoinedKey(parts));
        if (link == links.end()) continue;
        if (--budget < 0) return false;
        parts.pop_back();
        if (!ResolveLink(link->second, parts, links, budget)) return false;
    }
    return true;
}

class Walk {
public:
    Walk(const std::string& archive, const std::string& destination, StagedInstall* staging, uint64_t start = 0,
         uint64_t length = UINT64_MAX)
        : archive(archive), destination(destination), staging(staging), start(start), length(length) {}

    bool Run(unzFile zip);
    // What keeps the archive from being installed, found before anything is written: entries
    // without a name, data that cannot be decoded, links that leave the destination or that
    // entries lie below. Empty when nothing does.
    std::string Refuse(unzFile zip);
    // Every entry's data decoded and checked as an install checks it; the first fault's line.
    std::string CheckData(unzFile zip);

private:
    void Plan(unzFile zip);
    bool PlanCurrent(unzFile zip, Entry& entry, std::vector<unsigned char>& extra, uint64_t& next);
    std::string CheckLinks(unzFile zip);
    void Work(unzFile zip, bool own);
    void ExtractFolder(size_t index);
    void ExtractFile(unzFile zip, size_t index, char* buffer);
    void MakeLinks();
    bool Abandoned(size_t index) const { return stopAt.load() < index; }
    void Finish(size_t index);
    void EndWalkAt(size_t index);
    bool MakeFolderChain(const std::string& folder, size_t index, EntryLog& log);
    bool MakeFolderLevel(const std::string& folder, size_t index, SysResult& made);
    void Undo(size_t last);
    std::string Lines(const Entry& e) const;
    std::string Name(const Entry& e) const { return names.substr(e.nameAt, e.nameBytes); }
    // The name with slashes for backslashes, so that a Windows-made archive makes folders on
    // every platform.
    std::string Relative(const Entry& e) const {
        std::string relative = Name(e);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return relative;
    }
    std::string OutPath(const Entry& e) const { return destination + Relative(e); }
    std::string LinkTo(size_t index) const {
        auto link = linkTargets.find(index);
        return link == linkTargets.end() ? std::string() : link->second;
    }

    std::string archive;
    std::string destination;
    StagedInstall* staging;   // files go beside their targets; nothing is replaced here
    uint64_t start, length;   // where the archive lies in its file
    std::vector<Entry> entries;
    std::string names;   // the entries' names, one after another
    std::map<size_t, std::string> linkTargets;   // a link entry's target, as the archive holds it
    std::string notice;   // what the walk says of the archive as a whole, before its entries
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

// The entries are the central directory's, read to the end its end record gives: a count that
// disagrees with what the directory holds loses no entry, and the disagreement is told.
void Walk::Plan(unzFile zip) {
    ZipDirectory directory;
    if (!ReadZipDirectory(archive, start, length, directory)) {
        Entry broken;
        broken.kind = ENTRY_BROKEN;
        broken.status = UNZ_BADZIPFILE;
        AppendLine(broken.log, "error %d with zipfile in unzGetGlobalInfo \n", UNZ_BADZIPFILE);
        entries.push_back(std::move(broken));
        return;
    }
    // Each entry takes 46 bytes of the directory at least: no count makes more room than that.
    entries.reserve(static_cast<size_t>(std::min<uint64_t>(directory.counted, directory.bytes / 46) + 1));
    // The names take less than the directory's bytes (unless a code page makes them longer):
    // room made once, touched only as far as they go.
    names.reserve(static_cast<size_t>(std::min<uint64_t>(directory.bytes, 16u << 20)));
    std::vector<unsigned char> extra(0xFFFF);
    for (uint64_t i = 0;; ++i) {
        Entry entry;
        uint64_t after = 0;
        if (!PlanCurrent(zip, entry, extra, after)) {
            entries.push_back(std::move(entry));
            return;
        }
        entries.push_back(std::move(entry));
        if (after >= directory.end) break;
        unz64_file_pos position{after, i + 1};
        int err = unzGoToFilePos64(zip, &position);
        // Bytes after the counted entries that are no entry: the count holds, and so does the walk.
        if (err != UNZ_OK && i + 1 == directory.counted) break;
        if (err != UNZ_OK) {
            Entry broken;
            broken.kind = ENTRY_BROKEN;
            broken.status = err;
            AppendLine(broken.log, "error %d with zipfile in unzGoToNextFile\n", err);
            entries.push_back(std::move(broken));
            return;
        }
    }
    if (entries.size() != directory.counted)
        notice = "the end record of " + archive + " counts " + std::to_string(directory.counted) +
                 " entries; its central directory holds " + std::to_string(entries.size()) +
                 ", and all of them are read";
}

// False when the central directory cannot be read on: the entry then ends the walk. next: where
// the entry after it begins in the directory.
bool Walk::PlanCurrent(unzFile zip, Entry& entry, std::vector<unsigned char>& extra, uint64_t& next) {
    char name[kMaxName + 1];
    unz_file_info64 info;
    int err = unzGetCurrentFileInfo64(zip, &info, name, sizeof name, extra.data(), static_cast<uLong>(extra.size()),
                                      nullptr, 0);
    if (err == UNZ_OK) err = unzGetFilePos64(zip, &entry.position);
    if (err != UNZ_OK) {
        entry.kind = ENTRY_BROKEN;
        entry.status = err;
        AppendLine(entry.log, "error %d with zipfile in unzGetCurrentFileInfo\n", err);
        return false;
    }
    next = entry.position.pos_in_zip_directory + 46 + info.size_filename + info.size_file_extra +
           info.size_file_comment;
    if (info.size_filename > kMaxName) {
        AppendLine(entry.log, "skipping an entry whose name is longer than %u characters\n", kMaxName);
        entry.incomplete = true;
        return true;
    }
    name[info.size_filename] = '\0';
    const size_t extraBytes = std::min<size_t>(info.size_file_extra, extra.size());
    std::string stored(name, info.size_filename), decoded;
    if (!UnicodePath(extra.data(), extraBytes, stored, decoded))
        decoded = DecodeName(name, static_cast<unsigned>(info.flag));
    entry.nameAt = static_cast<uint32_t>(names.size());
    entry.nameBytes = static_cast<uint32_t>(decoded.size());
    names += decoded;
    // A name of nothing but separators (or none at all) is no folder: its data would be lost.
    if (decoded.find_first_not_of("/\\") == std::string::npos) {
        entry.kind = ENTRY_NAMELESS;
        return true;
    }
    if (std::strlen(decoded.c_str()) != decoded.size() || LeavesDestination(decoded.c_str())) {
        AppendLine(entry.log, "skipping %s: it would land outside the destination folder\n", decoded.c_str());
        entry.incomplete = true;
        return true;
    }
    const std::string relative = Relative(entry);
    if (NamesDevice(relative)) {
        AppendLine(entry.log, "skipping %s: it names a device, not a file\n", decoded.c_str());
        entry.incomplete = true;
        return true;
    }
    entry.dosDate = static_cast<uint32_t>(info.dosDate);
    entry.size = info.uncompressed_size;
    entry.method = static_cast<unsigned>(info.compression_method);
    entry.flag = static_cast<unsigned>(info.flag);
    entry.crc = static_cast<uint32_t>(info.crc);
    entry.unixMode = UnixMode(info.version, info.external_fa);
    entry.kind = relative.back() == '/' ? ENTRY_FOLDER : IsLink(entry.unixMode) ? ENTRY_LINK : ENTRY_FILE;
    entry.hasUnixTime = ModificationTime(extra.data(), extraBytes, entry.unixTime);
    // A staged file replaces nothing while it is written: the staging looks when it puts it in place.
    if (entry.kind == ENTRY_FILE && !staging && !destination.empty())
        entry.replaces = PathExists(destination + relative);
    return true;
}

std::string Walk::Refuse(unzFile zip) {
    Plan(zip);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.kind == ENTRY_NAMELESS)
            return "entry " + std::to_string(i + 1) + " of the central directory has no name" +
                   (e.nameBytes == 0 ? std::string() : ", only \"" + Name(e) + "\"");
        if (e.kind != ENTRY_FILE && e.kind != ENTRY_LINK) continue;
        std::string why = Unextractable(Name(e), e.method, e.flag);
        if (!why.empty()) return why;
    }
    return CheckLinks(zip);
}

// Links are read, and each must lead inside the destination; no entry may lie below one, for
// it would be written through it. Where links are copied, a link takes its target file's data.
std::string Walk::CheckLinks(unzFile zip) {
    std::map<std::string, std::string> links;   // PathKey: target text
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kCopyBlock]);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.kind != ENTRY_LINK) continue;
        const std::string name = Name(e);
        if (e.size > kLongestLink) return name + " is a symbolic link of " + std::to_string(e.size) + " bytes";
        if (!buffer) return "no memory to read " + name;
        TextSink target;
        bool complete = false;
        std::string log;
        DecodeEntry(zip, e, name, buffer.get(), target, log, complete, nullptr);
        if (!complete) return Cause(name, log);
        linkTargets[i] = target.text;
        if (!links.emplace(PathKey(Relative(e)), target.text).second)
            return name + " is a symbolic link that another entry names too";
    }
    if (links.empty()) return std::string();
    std::map<std::string, size_t> files;   // PathKey: entry
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.kind != ENTRY_FILE && e.kind != ENTRY_FOLDER) continue;
        std::string key = PathKey(Relative(e));
        if (e.kind == ENTRY_FILE) files[key] = i;
        if (links.count(key)) return Name(e) + " is a symbolic link and another entry of the same name";
        for (size_t cut = key.find('/'); cut != std::string::npos; cut = key.find('/', cut + 1))
            if (links.count(key.substr(0, cut))) return Name(e) + " lies below the symbolic link " + key.substr(0, cut);
    }
    for (const auto& link : linkTargets) {
        const Entry& e = entries[link.first];
        std::vector<std::string> parts = PathParts(Relative(e));
        parts.pop_back();
        int budget = kMostLinksFollowed;
        if (!ResolveLink(link.second, parts, links, budget))
            return Name(e) + " is a symbolic link to " + link.second + ", outside the destination";
    }
    for (const auto& link : linkTargets) {
        if (!SymbolicLinksAreCopied()) break;
        Entry& e = entries[link.first];
        std::vector<std::string> parts = PathParts(Relative(e));
        parts.pop_back();
        int budget = kMostLinksFollowed;
        ResolveLink(link.second, parts, links, budget);
        // Windows makes links only with rights a player lacks: the link's file is written in its place.
        auto file = files.find(JoinedKey(parts));
        if (file == files.end())
            return Name(e) + " is a symbolic link to " + link.second + ", which is no file of the archive to copy";
        const Entry& data = entries[file->second];
        e.kind = ENTRY_FILE;
        e.position = data.position;
        e.size = data.size;
        e.method = data.method;
        e.flag = data.flag;
        e.crc = data.crc;
        e.unixMode = data.unixMode;
        e.dosDate = data.dosDate;
        e.hasUnixTime = data.hasUnixTime;
        e.unixTime = data.unixTime;
        e.replaces = !staging && !destination.empty() && PathExists(OutPath(e));
    }
    return std::string();
}

std::string Walk::CheckData(unzFile zip) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kCopyBlock]);
    if (!buffer) return "no memory to read " + archive;
    for (const Entry& e : entries) {
        if (e.kind == ENTRY_BROKEN) {
            const std::string text = e.log.Text();
            return text.substr(0, text.find('\n'));
        }
        if (e.kind != ENTRY_FILE) continue;
        NoSink nowhere;
        bool complete = false;
        std::string log;
        const std::string name = Name(e);
        DecodeEntry(zip, e, name, buffer.get(), nowhere, log, complete, nullptr);
        if (!complete) return Cause(name, log);
    }
    return std::string();
}

bool Walk::Run(unzFile zip) {
    // An entry that cannot be extracted refuses the whole archive before anything is written.
    std::string why = Refuse(zip);
    if (!notice.empty()) {
        std::printf("%s\n", EscapeControls(notice).c_str());
        LogEvent(notice);
    }
    if (!why.empty()) {
        // The player's text says only that the unzip failed: the log keeps why.
        std::string line = "cannot extract " + archive + ": " + why;
        std::printf("%s\n", EscapeControls(line).c_str());
        std::fflush(stdout);
        LogEvent(line);
        return false;
    }

    // An archive that cannot fit is not begun: a few megabytes may declare gigabytes.
    uint64_t declared = 0, fileCount = 0, free = 0;
    for (const Entry& e : entries)
        if (e.kind == ENTRY_FILE) {
            declared = SaturatingAdd(declared, e.size);
            ++fileCount;
        }
    uint64_t needed = RoomNeeded(declared, fileCount, AllocationUnit(destination));
    if (FreeSpace(destination, free) && needed > free) {
        std::string line = "not enough free space to extract " + archive + ": " + std::to_string(needed) + " bytes, " +
                           std::to_string(free) + " free";
        std::printf("%s\n", EscapeControls(line).c_str());
        std::fflush(stdout);
        LogEvent(line);
        return false;
    }

    // Paths shared between entries make the order of writes matter: one thread, in order. The
    // paths are compared by 64-bit hashes of their keys, a few bytes each: two that meet by
    // chance only make the walk serial.
    {
        std::vector<uint64_t> files, folders;
        files.reserve(entries.size());
        std::string last;   // the folders above the last file are the next one's mostly
        for (const Entry& e : entries) {
            if (e.kind != ENTRY_FILE && e.kind != ENTRY_FOLDER) continue;
            std::string key = PathKey(Relative(e));
            (e.kind == ENTRY_FILE ? files : folders).push_back(Hash64(key));
            for (size_t cut = key.rfind('/'); cut != std::string::npos && cut > 0; cut = key.rfind('/', cut - 1)) {
                if (last.size() > cut && last[cut] == '/' && last.compare(0, cut, key, 0, cut) == 0) break;
                folders.push_back(Hash64(key.substr(0, cut)));
            }
            last.swap(key);
        }
        std::sort(files.begin(), files.end());
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        if (std::adjacent_find(files.begin(), files.end()) != files.end()) serial = true;
        for (size_t f = 0, d = 0; !serial && f < files.size() && d < folders.size();) {
            if (files[f] == folders[d]) serial = true;
            files[f] < folders[d] ? ++f : ++d;
        }
    }

    // Staged before the threads begin, a share of targets at a time: few journal writes and no
    // lock taken while the threads write but to ask for a name again.
    if (staging) {
        size_t files = 0, nameBytes = 0;
        for (const Entry& e : entries)
            if (e.kind == ENTRY_FILE) {
                ++files;
                nameBytes += e.nameBytes;
            }
        staging->Expect(files, nameBytes);
        std::vector<std::string> targets;
        std::vector<size_t> of;
        for (size_t i = 0; i <= entries.size(); ++i) {
            if (i < entries.size() && entries[i].kind == ENTRY_FILE) {
                targets.push_back(OutPath(entries[i]));
                of.push_back(i);
            }
            if (targets.size() < kStageShare && (i < entries.size() || targets.empty())) continue;
            std::vector<std::string> given = staging->StagePaths(targets);
            for (size_t n = 0; n < given.size(); ++n) entries[of[n]].unstaged = given[n].empty();
            targets.clear();
            of.clear();
        }
    }

    work.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        if (e.kind == ENTRY_FILE || (serial && e.kind == ENTRY_FOLDER))
            work.push_back(i);
        else if (e.kind == ENTRY_FOLDER)
            ExtractFolder(i);
        else
            Finish(i);   // a link is made once the files are in: nothing waits for it
    }

    uint64_t shareBytes = 0;
    for (size_t at = 0; at < work.size(); ++at) {
        const std::string path = Relative(entries[work[at]]);
        shareBytes += std::min<uint64_t>(entries[work[at]].size, kShareBytes);
        bool sameFolder = at + 1 < work.size() && SameFolder(path, Relative(entries[work[at + 1]]));
        if (!sameFolder || shareBytes >= kShareBytes) {
            shareEnds.push_back(at + 1);
            shareBytes = 0;
        }
    }

    unsigned threads = threadLimit.load();
    if (threads == 0) threads = std::min(kMostThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (serial) threads = 1;
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, shareEnds.size())));
    std::vector<WorkerThread> helpers(threads - 1);
    for (WorkerThread& helper : helpers) {
        unzFile own = OpenZipArchive(archive);
        if (!own) break;
        if (!helper.Start([this, own] { Work(own, true); })) {
            unzClose(own);
            break;
        }
    }
    Work(zip, false);
    for (WorkerThread& t : helpers) t.Join();
    // Links come once every file is in place: no file is ever written through one.
    MakeLinks();

    // Lines in archive order, up to the entry that ended the walk.
    bool all = true;
    size_t last = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        std::fputs(Lines(entries[i]).c_str(), stdout);
        if (entries[i].incomplete) all = false;
        if (entries[i].status != UNZ_OK) {
            all = false;
            last = i;
            break;
        }
    }
    if (last < entries.size()) Undo(last);
    std::fflush(stdout);
    return all;
}

std::string Walk::Lines(const Entry& e) const {
    std::string lines;
    for (char c : e.log.Text()) {
        if (c == kExtractingMark)
            AppendLine(lines, " extracting: %s\n", OutPath(e).c_str());
        else if (c == kCreatingMark)
            AppendLine(lines, "creating directory: %s\n", Name(e).c_str());
        else
            lines += c;
    }
    return lines;
}

void Walk::MakeLinks() {
    bool whole = stopAt.load() == SIZE_MAX;
    for (const Entry& e : entries) whole = whole && !e.incomplete && e.status == UNZ_OK;
    for (const auto& link : linkTargets) {
        Entry& e = entries[link.first];
        if (e.kind != ENTRY_LINK || !whole) continue;
        const std::string outPath = OutPath(e);
        size_t cut = outPath.find_last_of("/\\");
        if (cut != std::string::npos && cut > 0) MakeFolderChain(outPath.substr(0, cut), link.first, e.log);
        SysResult made;
        if (staging) {
            made = staging->StageLink(outPath, link.second);
        } else {
            if (PathExists(outPath) && !PathIsFolder(outPath)) RemoveFile(outPath);
            made = MakeSymbolicLink(link.second, outPath);
            e.created = static_cast<bool>(made);
        }
        if (made) {
            AppendLine(e.log, "    linking: %s -> %s\n", outPath.c_str(), link.second.c_str());
        } else {
            AppendLine(e.log, "error linking %s: %s\n", outPath.c_str(), made.Text().c_str());
            e.incomplete = true;
            whole = false;
        }
    }
}

void Walk::Work(unzFile zip, bool own) {
    // Room for a block to write and, for bzip2 entries, a block of raw bytes.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kCopyBlock]);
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
    entry.log += kCreatingMark;
    // A folder entry may come without entries for the folders above it.
    if (!MakeFolderChain(OutPath(entry), index, entry.log)) entry.incomplete = true;
    Finish(index);
}

// An entry's file: opened once its data is, with the folders above it.
class FileSink : public EntrySink {
public:
    FileSink(Entry& entry, const std::string& outPath, StagedInstall* staging, const std::function<void()>& makeFolders)
        : entry(entry), outPath(outPath), staged(staging != nullptr), makeFolders(makeFolders) {
        // The name the staging gave it before the threads began, asked for again.
        if (staging && !entry.unstaged) stagedPath = staging->StagePath(outPath);
    }
    bool Begin(std::string& log) override {
        makeFolders();
        const std::string& written = staged ? stagedPath : outPath;
        // A staged name is new: whatever is there (a link planted beside the target) is refused,
        // never written through.
        out = written.empty() ? nullptr : staged ? CreateNewFile(written) : OpenFile(written, "wb");
        if (!out) {
            AppendLine(log, "error opening %s\n", outPath.c_str());
            entry.incomplete = true;
            return false;
        }
        entry.created = !entry.replaces && !staged;   // a staged file is the staging's to remove
        log += kExtractingMark;
        return true;
    }
    bool Write(const char* data, size_t count) override { return std::fwrite(data, 1, count, out) == count; }
    std::FILE* out = nullptr;

private:
    Entry& entry;
    const std::string& outPath;
    bool staged;
    std::string stagedPath;
    std::function<void()> makeFolders;
};

void Walk::ExtractFile(unzFile zip, size_t index, char* buffer) {
    Entry& entry = entries[index];
    if (entry.replaces && !staging) {
        // Every entry before this one must be in: the walk may yet end before it.
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return committed >= index || Abandoned(index); });
        if (Abandoned(index)) return;
    }
    const std::string outPath = OutPath(entry);
    FileSink sink(entry, outPath, staging, [&] {
        size_t lastSep = outPath.find_last_of("/\\");
        if (lastSep != std::string::npos && lastSep > 0) MakeFolderChain(outPath.substr(0, lastSep), index, entry.log);
    });
    bool complete = false;
    // The folders' lines go to the entry's log while the sink begins, before any of these.
    std::string lines;
    int err = DecodeEntry(zip, entry, Name(entry), buffer, sink, lines, complete, [&] { return Abandoned(index); });
    entry.log += lines;
    if (sink.out) {
        // The last block may only reach the file at the flush; the times are set on the open
        // file, after the last write and without opening it again.
        bool flushed = std::fflush(sink.out) == 0;
        if (complete && flushed) {
            // Owner, group and others may run what was executable where it was packed.
            if (entry.unixMode & 0700) SetUnixModeBits(sink.out, entry.unixMode);
            if (entry.hasUnixTime)
                SetFileTimesFromUnix(sink.out, entry.unixTime);
            else
                SetFileTimesFromDos(sink.out, entry.dosDate);
        }
        if ((std::fclose(sink.out) != 0 || !flushed) && complete) {
            AppendLine(entry.log, "error in writing extracted file\n");
            err = -1;
        }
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
        if (entries[i].created) RemoveFile(OutPath(entries[i]));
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
bool Walk::MakeFolderChain(const std::string& folder, size_t index, EntryLog& log) {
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
    unzFile zip = OpenZipArchive(opened);
    bool empty = !zip && IsEmptyZipArchive(opened);
    if (!zip && !empty) {
        opened += ".zip";
        zip = OpenZipArchive(opened);
        empty = !zip && IsEmptyZipArchive(opened);
    }
    // An archive without entries is unpacked once it is found: there is nothing to write.
    if (empty) {
        allWritten = true;
        return true;
    }
    if (!zip) return false;
    Walk walk(opened, destination.Str(), staging);
    allWritten = walk.Run(zip);
    unzClose(zip);
    return true;
}

std::string ZipExtractor::Refusal(const std::string& archivePath, uint64_t start, uint64_t length) {
    unzFile zip = OpenZipArchive(archivePath, start, length);
    if (!zip) return std::string();
    // The install's own checks, on every entry's data as well.
    Walk walk(archivePath, std::string(), nullptr, start, length);
    std::string why = walk.Refuse(zip);
    if (why.empty()) why = walk.CheckData(zip);
    unzClose(zip);
    return EscapeControls(why);
}

bool ZipExtractor::IsArchive(const std::string& archivePath, uint64_t start, uint64_t length) {
    unzFile zip = OpenZipArchive(archivePath, start, length);
    if (!zip) return IsEmptyZipArchive(archivePath, start, length);
    unz_global_info64 info;
    bool readable = unzGetGlobalInfo64(zip, &info) == UNZ_OK;
    unzClose(zip);
    return readable;
}
