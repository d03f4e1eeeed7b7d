// HashCache: one line per file, "size time sha256 path", read with bounds, written whole.
#include "installer/HashCache.h"

#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

const size_t kMostBytes = 8u << 20;
const size_t kMostEntries = 100000;

}   // namespace

HashCache::HashCache(const std::string& path) : path(path) {
    std::string text;
    if (path.empty() || ReadPlainFile(path, kMostBytes, text) != PLAIN_READ_OK) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && entries.size() < kMostEntries) {
        std::istringstream fields(line);
        Entry entry;
        std::string file;
        // A malformed line costs only its own entry; reading goes on with the next one.
        if (!(fields >> entry.size >> entry.time >> entry.sha256) || !IsSha256Text(entry.sha256)) continue;
        fields.get();   // the blank before the path, which may hold blanks itself
        std::getline(fields, file);
        if (!file.empty()) entries[file] = entry;
    }
}

// Gives the two values that decide whether an entry still holds; false when either cannot be had,
// and then nothing is looked up or kept.
bool HashCache::Stat(const std::string& file, uint64_t& size, int64_t& time) const {
    MappedFile f;
    if (!f.Open(file)) return false;
    size = f.Size();
    return GetLastWriteTime(file, time);
}

bool HashCache::Sha256(const std::string& file, std::string& hex, uint64_t& bytes) {
    uint64_t size = 0;
    int64_t time = 0;
    bool known = Stat(file, size, time);
    auto found = entries.find(file);
    // Size and time must both match. A file of 500 bytes that was rewritten with 500 others is
    // read again because its time differs.
    if (known && found != entries.end() && found->second.size == size && found->second.time == time) {
        hex = found->second.sha256;
        bytes = size;
        return true;
    }
    if (!Sha256File(file, hex, bytes)) return false;
    // A file that changed while it was read is not kept.
    uint64_t after = 0;
    int64_t timeAfter = 0;
    if (known && Stat(file, after, timeAfter) && after == size && timeAfter == time && bytes == size) {
        entries[file] = Entry{size, time, hex};
        changed = true;
    }
    return true;
}

void HashCache::Remember(const std::string& file, const std::string& hex, uint64_t bytes) {
    uint64_t size = 0;
    int64_t time = 0;
    // A size other than the one hashed means that the file on disk is not the one the digest
    // belongs to.
    if (!IsSha256Text(hex) || !Stat(file, size, time) || size != bytes) return;
    entries[file] = Entry{size, time, hex};
    changed = true;
}

void HashCache::Save() {
    if (!changed || path.empty()) return;
    std::string text;
    for (const auto& e : entries) {
        if (e.first.find_first_of("\r\n") != std::string::npos) continue;
        text += std::to_string(e.second.size) + ' ' + std::to_string(e.second.time) + ' ' + e.second.sha256 + ' ' +
                e.first + '\n';
        if (text.size() > kMostBytes - 4096) break;
    }
    // Written beside and renamed, so a reader never sees half a cache; the download folder is
    // anyone's, so the temporary file is made new, never written through what is at its name.
    SysResult saved = ReplaceFileWhole(path, text, "write the digest cache", false, false, path + ".tmp");
    if (!saved) LogEvent(saved.Text());
    changed = false;
}
