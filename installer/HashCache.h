// HashCache: the SHA-256 of installed files, kept by path, size and modification time, so that
// checking the old files of a patch again does not read them again.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The cache lies in the download folder, which anyone may write: what it says only spares a
// read before a patch is tried. Every patch result is checked by its own SHA-256, so a forged
// entry costs a wasted patch and the full package, never a wrong file.
class HashCache {
public:
    // Reads the cache file when it is a plain file of a sane size; an unreadable one is empty.
    explicit HashCache(const std::string& path);
    // The digest and length of a file: from the cache when its size and time still match, else
    // read (and kept). False when the file cannot be read.
    bool Sha256(const std::string& file, std::string& hex, uint64_t& bytes);
    // Keeps a digest known without reading the file (a result just checked), when the file has
    // the size that goes with it.
    void Remember(const std::string& file, const std::string& hex, uint64_t bytes);
    // Writes the cache when anything changed; a failure only costs reads later.
    void Save();

private:
    struct Entry {
        uint64_t size = 0;
        int64_t time = 0;
        std::string sha256;
    };
    bool Stat(const std::string& file, uint64_t& size, int64_t& time) const;

    std::string path;
    std::map<std::string, Entry> entries;
    bool changed = false;
};
