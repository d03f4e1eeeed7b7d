// Registry values on POSIX: keys are folders and values are files below a root folder.
//
// Layout below the root: one folder per predefined root ("LocalMachine", "CurrentUser",
// "LocalMachine64"); a key
// is a folder "k_" + encoded name inside its parent, holding ".key" (its spelling and class) and
// one file "v_" + encoded name per value (its spelling, type and bytes). Names are encoded after
// ASCII case folding, so lookups ignore case as the registry does while the files keep the
// spelling that first created them. Every file is written to a temporary name and renamed.
#include "platform/RegistryStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string configuredRoot;

const char kValueMagic[4] = {'M', 'O', 'X', 'V'};
const char kKeyMagic[4] = {'M', 'O', 'X', 'K'};

std::string DefaultRoot() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.local/share";
    }
    return base + "/MoxUpdater/registry/";
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Folded(const std::string& s) {
    std::string f = s;
    for (char& c : f) c = Fold(c);
    return f;
}

// File-name form of a key or value name: any byte is allowed in the name, none can escape.
std::string Encode(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string folded = Folded(name), out;
    for (unsigned char c : folded) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    if (out.size() > 160) {
        // Too long for a file name: a prefix and a hash; the stored spelling settles the rest.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : folded) h = (h ^ c) * 1099511628211ull;
        std::string tail(16, '0');
        for (int i = 15; i >= 0; --i, h >>= 4) tail[i] = hex[h & 15];
        out = out.substr(0, 120) + "~" + tail;
    }
    return out;
}

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

bool GetU32(const std::string& in, size_t& at, uint32_t& v) {
    if (in.size() < at + 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(in[at + i])) << (8 * i);
    at += 4;
    return true;
}

// Splits a normalised key path into its names; false for any path that could leave the root
// or that the registry would not take: "." or "..", empty names, a leading separator, a drive,
// a zero byte, or a slash (a normalised path has none; a slash may be meant as a separator).
bool KeyNames(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    if (path.find('\0') != std::string::npos || path.find('/') != std::string::npos) return false;
    if (path.empty()) return true;
    if (path[0] == '\\') return false;
    if (path.size() >= 2 && path[1] == ':') return false;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        names.push_back(name);
        start = end + 1;
    }
    return true;
}

std::string RootFolder(RegistryRoot root) {
    std::string base = RegistryStoreRoot();
    switch (root) {
    case RegistryRoot::CurrentUser: return base + "CurrentUser/";
    case RegistryRoot::LocalMachine64: return base + "LocalMachine64/";
    default: return base + "LocalMachine/";
    }
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path) {
    // Every prefix ending at a slash, then the whole path.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return IsFolder(path);
}

// exists is false only when there is no such file at all.
// At most limit bytes of it when a limit is given.
bool ReadWhole(const std::string& path, std::string& out, bool* exists = nullptr, size_t limit = SIZE_MAX) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (exists) *exists = fd >= 0 || (errno != ENOENT && errno != ENOTDIR);
    if (fd < 0) return false;
    out.clear();
    // Read straight into the text, sized once: a store of 100,000 updates is megabytes. The
    // room to spare lets a caller append an entry without moving it all.
    struct stat st;
    size_t expected = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    expected = std::min(expected, limit);
    if (limit == SIZE_MAX) out.reserve(expected + 4096);
    out.resize(expected);
    size_t at = 0;
    char more[4096];   // what a file that grew meanwhile holds beyond its size
    for (;;) {
        bool inText = at < out.size();
        ssize_t n = inText ? read(fd, &out[at], out.size() - at) : read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0 || at >= limit) break;
        if (inText) {
            at += size_t(n);
        } else {
            out.append(more, size_t(n));
            at = out.size();
        }
    }
    out.resize(std::min(at, limit));
    close(fd);
    return true;
}

// Writes beside the target and renames over it, so a reader sees the old or the new file whole.
// The file holds head and then body: a large value is written as it is, never copied behind its header.
SysResult WriteAtomically(const std::string& folder, const std::string& target, const std::string& head,
                          const std::string& body = std::string()) {
    const std::string path = folder + target;
    std::string temp = folder + ".tmp-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return SysResult::Last("write", path);
    int code = 0;
    for (const std::string* bytes : {&head, &body}) {
        for (size_t done = 0; !code && done < bytes->size();) {
            ssize_t w = write(fd, bytes->data() + done, bytes->size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                code = w < 0 ? errno : ENOSPC;
            else
                done += size_t(w);
        }
    }
    if (!code && fsync(fd) != 0) code = errno;
    if (close(fd) != 0 && !code) code = errno;
    if (!code && rename(name.data(), path.c_str()) != 0) code = errno;
    if (!code) return SysResult();
    unlink(name.data());
    return SysResult::WithCode(code, "write", path);
}

// Folder of an existing key, optionally creating what is missing; empty when there is none.
std::string KeyFolder(RegistryRoot root, const std::string& path, bool create, const std::string& keyClass) {
    std::vector<std::string> names;
    if (!KeyNames(path, names)) return std::string();
    std::string folder = RootFolder(root);
    if (create ? !MakeFolders(folder.substr(0, folder.size() - 1)) : !IsFolder(folder)) return std::string();
    for (const std::string& name : names) {
        std::string sub = folder + "k_" + Encode(name) + "/";
        if (!IsFolder(sub)) {
            if (!create) return std::string();
            bool made = mkdir(sub.c_str(), 0700) == 0;
            if (!made && errno != EEXIST) return std::string();
            if (made) {
                std::string meta(kKeyMagic, 4);
                PutU32(meta, uint32_t(name.size()));
                meta += name;
                PutU32(meta, uint32_t(keyClass.size()));
                meta += keyClass;
                WriteAtomically(sub, ".key", meta);
            }
            if (!IsFolder(sub)) return std::string();
        }
        folder = sub;
    }
    return folder;
}

bool ValueNameOk(const std::string& name) { return name.find('\0') == std::string::npos; }

}   // namespace

void SetRegistryStoreRoot(const std::string& folder) {
    configuredRoot = folder;
    for (char& c : configuredRoot)
        if (c == '\\') c = '/';
    if (!configuredRoot.empty() && configuredRoot.back() != '/') configuredRoot.push_back('/');
}

std::string RegistryStoreRoot() { return configuredRoot.empty() ? DefaultRoot() : configuredRoot; }

std::string JournalFolder(const std::string&) { return RegistryStoreRoot(); }

bool RegistryOpenKey(RegistryRoot root, const std::string& path, const std::string& keyClass) {
    return !KeyFolder(root, path, true, keyClass).empty();
}

bool RegistryQueryValue(RegistryRoot root, const std::string& path, const std::string& name, std::string& data,
                        uint32_t& type, bool* exists) {
    bool present = false;
    if (exists) *exists = false;
    if (!ValueNameOk(name)) return false;
    std::string folder = KeyFolder(root, path, false, std::string());
    if (folder.empty()) return false;
    std::string bytes;
    bool read = ReadWhole(folder + "v_" + Encode(name), bytes, &present);
    if (exists) *exists = present;
    if (!read) return false;
    size_t at = 4;
    uint32_t valueType = 0, nameLength = 0;
    // From here on the file is there: a damaged one is a value that cannot be read.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kValueMagic, 4) != 0) return false;
    if (!GetU32(bytes, at, valueType) || !GetU32(bytes, at, nameLength)) return false;
    if (bytes.size() - at < nameLength) return false;
    // A different name behind the same file name (a hash collision) is not this value.
    if (Folded(bytes.substr(at, nameLength)) != Folded(name)) {
        if (exists) *exists = false;
        return false;
    }
    at += nameLength;
    bytes.erase(0, at);
    data.swap(bytes);
    type = valueType;
    return true;
}

SysResult RegistrySetValue(RegistryRoot root, const std::string& path, const std::string& name, uint32_t type,
                           const std::string& data) {
    if (!ValueNameOk(name)) return SysResult::Refused(SYS_OTHER, "set the registry value", path, "a zero in its name");
    std::string folder = KeyFolder(root, path, false, std::string());
    if (folder.empty()) return SysResult::Refused(SYS_NOT_FOUND, "set the registry value", path, "no such key");
    std::string file = "v_" + Encode(name);
    // Keep the spelling already stored, as the registry does when a value is overwritten.
    std::string spelling = name, old;
    // Only the header: the value behind it may be megabytes.
    bool readOld = ReadWhole(folder + file, old, nullptr, 12 + 4096);
    if (readOld && old.size() >= 12) {
        size_t at = 8;
        uint32_t nameLength = 0;
        if (GetU32(old, at, nameLength) && nameLength > 4096)   // a long name: its header once more
            readOld = ReadWhole(folder + file, old, nullptr, 12 + size_t(nameLength));
    }
    if (readOld) {
        size_t at = 8;
        uint32_t nameLength = 0;
        if (old.size() >= 12 && std::memcmp(old.data(), kValueMagic, 4) == 0 && GetU32(old, at, nameLength) &&
            old.size() - at >= nameLength) {
            std::string stored = old.substr(at, nameLength);
            // hash collision: refuse, never overwrite
            if (Folded(stored) != Folded(name))
                return SysResult::Refused(SYS_EXISTS, "set the registry value", folder + file,
                                          "another value has its file");
            spelling = stored;
        }
    }
    std::string bytes(kValueMagic, 4);
    PutU32(bytes, type);
    PutU32(bytes, uint32_t(spelling.size()));
    bytes += spelling;
    return WriteAtomically(folder, file, bytes, data);
}

bool RegistryKeyExists(RegistryRoot root, const std::string& path) {
    return !KeyFolder(root, path, false, std::string()).empty();
}

SysResult RegistryDeleteValue(RegistryRoot root, const std::string& path, const std::string& name) {
    if (!ValueNameOk(name)) return SysResult();
    std::string folder = KeyFolder(root, path, false, std::string());
    if (folder.empty()) return SysResult();
    const std::string file = folder + "v_" + Encode(name);
    std::string head;
    if (!ReadWhole(file, head, nullptr, 12 + 4096)) return SysResult();
    size_t at = 8;
    uint32_t nameLength = 0;
    // Another value behind the same file name (a hash collision) is not this one.
    if (head.size() >= 12 && std::memcmp(head.data(), kValueMagic, 4) == 0 && GetU32(head, at, nameLength) &&
        head.size() - at >= nameLength && Folded(head.substr(at, nameLength)) != Folded(name))
        return SysResult();
    if (unlink(file.c_str()) != 0 && errno != ENOENT) return SysResult::Last("remove the registry value", file);
    return SysResult();
}

void RegistryRemoveStaleTemporaries(RegistryRoot root, const std::string& path) {
    std::string folder = KeyFolder(root, path, false, std::string());
    if (folder.empty()) return;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, ".tmp-", 5) == 0) unlink((folder + e->d_name).c_str());
    }
    closedir(dir);
}
