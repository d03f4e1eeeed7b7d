// The install journal: its text form, and finishing or undoing the files it names.
#include "installer/Journal.h"

#include "MoxDepot/RegistryKey.h"
#include "MoxDepot/Utilities.h"
#include "crypto/Sodium.h"
#include "platform/EventLog.h"
#include "platform/FileRetry.h"
#include "platform/FileSystem.h"
#include "platform/RegistryStore.h"
#include "platform/UpdaterLock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// Must be the first line of a journal. ReadJournal leaves a file with any other first line alone.
const char* const MAGIC = "MoxUpdater journal 2";
const char* const KEY_VALUE = "JournalKey";
const size_t CODE_BYTES = crypto_auth_hmacsha512256_BYTES;

// Splits at tabs and keeps empty fields, so a file line with neither aside nor source still gives
// six. The result holds at least one field, which is why callers may look at the first without a
// check.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool ToInt(const std::string& text, long long& value) {
    if (text.empty()) return false;
    std::istringstream in(text);
    in >> value;
    // The whole text must be used up: "12" passes, while "12x" stops before the end and fails, as
    // does a number too large for the type.
    return in && in.eof();
}

std::string FolderOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

// The staged file leaves: back to the payload it came from, or removed.
void DropStaged(const StagedFile& file, const std::string& at) {
    // The payload goes back only when nothing stands at its old place. When the move back fails,
    // the file is removed like one without a source. The place is passed separately because
    // UndoFiles also drops files that have already reached their target.
    if (!file.source.empty() && !PathExists(file.source) && MovePatiently(at, file.source)) return;
    RemoveFile(at);
}

}   // namespace

namespace {

const char kLeftoversSuffix[] = ".leftovers";

// Whether the name ends as an old file kept aside does: ".old-" and eight hex digits.
bool IsAsideName(const std::string& path) {
    const size_t tag = 5 + 8;
    if (path.size() <= tag || path.compare(path.size() - tag, 5, ".old-") != 0) return false;
    for (size_t i = path.size() - 8; i < path.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(path[i]))) return false;
    return true;
}

// The whole list, written to a name of its own and renamed over the old one.
void WriteLeftovers(const std::string& listPath, const std::vector<std::string>& files) {
    if (files.empty()) {
        RemoveFile(listPath);
        return;
    }
    std::string text;
    for (const std::string& f : files) text += f + "\n";
    SysResult written = ReplaceFileWhole(listPath, text, "note leftovers");
    if (!written) LogEvent("leftovers: " + written.Text());
}

std::vector<std::string> ReadLeftovers(const std::string& listPath) {
    std::vector<std::string> files;
    std::string text;
    if (ReadPlainFile(listPath, 1u << 20, text) != PLAIN_READ_OK) return files;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        if (end > at) files.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return files;
}

}   // namespace

void NoteLeftovers(const std::string& journalPath, const std::vector<std::string>& files) {
    if (files.empty()) return;
    const std::string listPath = journalPath + kLeftoversSuffix;
    std::vector<std::string> all = ReadLeftovers(listPath);
    for (const std::string& f : files)
        if (JournalCanHold(f)) all.push_back(f);
    WriteLeftovers(listPath, all);
}

void RemoveLeftovers(const std::string& journalPath) {
    const std::string listPath = journalPath + kLeftoversSuffix;
    if (!PathExists(listPath)) return;
    std::vector<std::string> kept;
    for (const std::string& f : ReadLeftovers(listPath)) {
        if (!IsAsideName(f) || IsLink(f) || PathIsFolder(f)) {
            LogEvent("leftovers: " + f + " is not an old file the updater kept aside: left alone");
            continue;
        }
        if (!PathExists(f)) continue;
        SysResult removed = RemoveFile(f);
        if (removed) {
            LogEvent("leftovers: removed " + f);
        } else {
            LogEvent("leftovers: " + removed.Text());
            kept.push_back(f);
        }
    }
    WriteLeftovers(listPath, kept);
}

namespace {
// What undo could not put back stays where it is: the log says which file and why.
void PutBack(const std::string& from, const std::string& to) {
    SysResult moved = MovePatiently(from, to);
    if (!moved) LogEvent("undo: " + moved.Text());
}
}   // namespace

// Shortens the last path component so that the tag still fits into 255 bytes. A name of 250 bytes
// is cut to 242, and 242 + 13 = 255; a name of up to 242 bytes comes back unchanged.
// UpdaterNameBeside relies on the same cut to recognise the names.
std::string NameBeside(const std::string& target) {
    const size_t kMostName = 255, kTag = 13;   // ".new-" and eight hex digits
    size_t cut = target.find_last_of("/\\");
    size_t name = cut == std::string::npos ? 0 : cut + 1;
    if (target.size() - name + kTag <= kMostName) return target;
    return target.substr(0, name + kMostName - kTag);
}

// Tabs separate the fields and line breaks end the lines, so a path with either would be read back
// as something else.
bool JournalCanHold(const std::string& path) { return path.find_first_of("\t\r\n") == std::string::npos; }

JournalSeal::JournalSeal(const std::string& key) : key(key) {}

namespace {
// The code after last for one line (without its line break); false without a usable key.
bool LineCode(const std::string& key, const unsigned char* last, const std::string& line, unsigned char* code) {
    if (key.size() != crypto_auth_hmacsha512256_KEYBYTES || !SodiumReady()) return false;
    crypto_auth_hmacsha512256_state state;
    crypto_auth_hmacsha512256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    // Each code also covers the code before it. A line that is removed, repeated or moved
    // therefore breaks the check of what follows, though its own text is unchanged.
    crypto_auth_hmacsha512256_update(&state, last, CODE_BYTES);
    crypto_auth_hmacsha512256_update(&state, reinterpret_cast<const unsigned char*>(line.data()), line.size());
    crypto_auth_hmacsha512256_final(&state, code);
    return true;
}
}   // namespace

std::string JournalSeal::Sealed(const std::string& lines) {
    std::string out;
    out.reserve(lines.size() + (std::count(lines.begin(), lines.end(), '\n') + 1) * (2 * CODE_BYTES + 1));
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        std::string line = lines.substr(start, end - start);
        unsigned char code[CODE_BYTES] = {};
        LineCode(key, last, line, code);   // without a key no code verifies: the line is never read as sealed
        std::memcpy(last, code, CODE_BYTES);
        out += line + "\t" + HexText(code, CODE_BYTES) + "\n";
        start = end + 1;
    }
    return out;
}

// Checks one line and strips its code. The same seal must be given every line from the first on.
// On failure neither the line nor the chain is changed.
bool JournalSeal::Opens(std::string& line) {
    // The code follows the last tab, since the line's own fields are separated by tabs as well.
    size_t tab = line.rfind('\t');
    if (tab == std::string::npos || line.size() - tab - 1 != 2 * CODE_BYTES) return false;
    std::string body = line.substr(0, tab);
    unsigned char code[CODE_BYTES];
    if (!LineCode(key, last, body, code)) return false;
    const std::string hex = HexText(code, CODE_BYTES);
    // The lengths are equal by the check above, and sodium_memcmp takes the same time wherever the
    // first difference lies.
    if (sodium_memcmp(hex.data(), line.data() + tab + 1, hex.size()) != 0) return false;
    std::memcpy(last, code, CODE_BYTES);
    line.swap(body);
    return true;
}

namespace {
bool FromHex(const std::string& hex, std::string& bytes) {
    bytes.assign(hex.size() / 2, '\0');
    size_t used = 0;
    // The length is checked before the conversion writes into bytes: a key of 32 bytes must stand
    // as 64 hex digits, with nothing else between or after them.
    return hex.size() == 2 * crypto_auth_hmacsha512256_KEYBYTES &&
           sodium_hex2bin(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), hex.data(), hex.size(), nullptr,
                          &used, nullptr) == 0 &&
           used == bytes.size();
}
}   // namespace

bool JournalKey(const std::string& registryKey, std::string& key, bool create) {
    key.clear();
    if (!SodiumReady()) return false;
    RegistryKey settings = StoreKey(registryKey);
    std::string hex;
    RegistryRead read = settings.ReadString(KEY_VALUE, hex);
    if (read == RegistryRead::Missing && create) {
        std::string fresh = FreshJournalKey();
        SysResult made = settings.SetString(
                KEY_VALUE, HexText(reinterpret_cast<const unsigned char*>(fresh.data()), fresh.size()));
        if (!made) {
            LogEvent("journal key: " + made.Text());
            return false;
        }
        read = settings.ReadString(KEY_VALUE, hex);
    }
    if (read == RegistryRead::Missing) return false;
    if (read == RegistryRead::Unreadable || !FromHex(hex, key)) {
        LogEvent("journal key under " + settings.Path() + " cannot be read");
        key.clear();
        return false;
    }
    return true;
}

void CarryOverJournalKey(const std::string& registryKey) {
    StoreKey(registryKey).CarryOverText(KEY_VALUE, [&registryKey](const std::string* kept, const std::string& older) {
        // Two keys: a journal the older one signed can no longer be told from a planted one.
        if (kept && *kept != older)
            LogEvent("journal key in the 64-bit registry view of " + registryKey + " differs: the store's own is kept");
        return kept ? *kept : older;
    });
}

// Makes a key without storing it; keeping it is JournalKey's part. A journal sealed with a key
// that is kept nowhere cannot be verified by a later run.
std::string FreshJournalKey() {
    std::string key(crypto_auth_hmacsha512256_KEYBYTES, '\0');
    if (SodiumReady()) randombytes_buf(&key[0], key.size());
    return key;
}

namespace {
std::string Slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

bool HasParentStep(const std::string& path) {
    // The added slashes let one search find a step at the start, middle or end: "a/.." becomes
    // "/a/../", while "a..b" does not match.
    const std::string p = "/" + Slashed(path) + "/";
    return p.find("/../") != std::string::npos;
}

// name is target's own name with the tag and eight hex digits that UniqueBeside gives it.
bool UpdaterNameBeside(const std::string& name, const std::string& target, const char* tag) {
    // The stem includes the folder, so the file must lie right beside its target: for "/g/a.pak"
    // and "new" only "/g/a.pak.new-" with eight hex digits after it fits.
    const std::string stem = NameBeside(target) + "." + tag + "-";
    if (name.size() != stem.size() + 8 || name.compare(0, stem.size(), stem) != 0) return false;
    for (size_t i = stem.size(); i < name.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

bool WithinAny(const std::string& path, const std::vector<std::string>& folders, bool orEqual) {
    for (const std::string& folder : folders)
        if (JournalPathWithin(path, folder, orEqual)) return true;
    return false;
}
}   // namespace

// Compares the paths as text, with both kinds of separator taken as equal and trailing ones
// ignored. Empty paths and paths with a parent step are never within.
bool JournalPathWithin(const std::string& path, const std::string& folder, bool orEqual) {
    if (path.empty() || folder.empty() || HasParentStep(path) || HasParentStep(folder)) return false;
    std::string p = Slashed(path), f = Slashed(folder);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (p == f) return orEqual;
    // Without the separator "/games" would also contain "/gamesx/a". A root of "/" already ends in
    // one.
    if (f.back() != '/') f += '/';
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

bool JournalLinkWithin(const StagedFile& link, const std::vector<std::string>& folders) {
    const std::string& to = link.linkTo;
    if (to.empty() || to[0] == '/' || to[0] == '\\' || (to.size() > 1 && to[1] == ':')) return false;
    std::string where = Slashed(link.target);
    size_t cut = where.rfind('/');
    if (cut == std::string::npos) return false;
    where.resize(cut);
    // The link's folder lies below a destination; its target may not climb above that destination.
    for (const std::string& folder : folders) {
        std::string f = Slashed(folder);
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        if (!JournalPathWithin(where, f, true)) continue;
        std::string resolved = where;
        bool inside = true;
        size_t start = 0;
        const std::string t = Slashed(to);
        while (inside && start <= t.size()) {
            size_t end = t.find('/', start);
            if (end == std::string::npos) end = t.size();
            std::string part = t.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                size_t up = resolved.rfind('/');
                inside = resolved.size() > f.size() && up != std::string::npos;
                if (inside) resolved.resize(up);
                continue;
            }
            resolved += "/" + part;
        }
        if (inside && JournalPathWithin(resolved, f, true)) return true;
    }
    return false;
}

bool JournalActsWithin(const Journal& journal, std::string& why) {
    for (const std::string& d : journal.destinations)
        if (HasParentStep(d)) return why = "destination " + d + " climbs out", false;
    for (const std::string& folder : journal.folders)
        if (!WithinAny(folder, journal.destinations, true)) return why = "folder " + folder + " is outside", false;
    for (const StagedFile& f : journal.files) {
        if (!WithinAny(f.target, journal.destinations, false)) return why = "file " + f.target + " is outside", false;
        if (!UpdaterNameBeside(f.staged, f.target, "new"))
            return why = "staged " + f.staged + " is no staged name", false;
        if ((f.replaces || !f.aside.empty()) && !UpdaterNameBeside(f.aside, f.target, "old"))
            return why = "aside " + f.aside + " is no name kept aside", false;
        if (!f.source.empty() && HasParentStep(f.source)) return why = "source " + f.source + " climbs out", false;
        if (!f.linkTo.empty() && (!f.source.empty() || !JournalLinkWithin(f, journal.destinations)))
            return why = "link " + f.target + " leads outside", false;
    }
    return true;
}

// The lines that ReadJournal needs first: the magic, then the update, which must come before any
// destination. recordedBefore is kept because RecoverJournal compares it with the count in the
// store.
std::string JournalHeader(const Journal& journal) {
    std::ostringstream text;
    text << MAGIC << "\n"
         << "update\t" << journal.id << "\t" << journal.recordedBefore << "\n";
    for (const std::string& d : journal.destinations) text << JournalDestinationLine(d);
    return text.str();
}

std::string JournalDestinationLine(const std::string& folder) { return "destination\t" + folder + "\n"; }

std::string JournalFolderLine(const std::string& folder) { return "folder\t" + folder + "\n"; }

std::string JournalFileLine(const StagedFile& f) {
    // A link's line has its target where a file's has its source: a link is never moved in.
    return std::string(f.linkTo.empty() ? "file\t" : "link\t") + (f.replaces ? "1" : "0") + "\t" + f.target + "\t" +
           f.staged + "\t" + f.aside + "\t" + (f.linkTo.empty() ? f.source : f.linkTo) + "\n";
}

SysResult WriteJournal(const std::string& path, const Journal& journal, const std::string& key) {
    return WriteJournal(path, journal, JournalFileVector(journal.files), key);
}

SysResult WriteJournal(const std::string& path, const Journal& journal, const JournalFiles& files,
                       const std::string& key) {
    const SysResult unfit = SysResult::Refused(SYS_OTHER, "write the journal", path, "a name cannot stand in it");
    const SysResult tooMany = SysResult::Refused(SYS_OTHER, "write the journal", path, "the update has too many files");
    for (const std::string& d : journal.destinations)
        if (!JournalCanHold(d)) return unfit;
    for (const std::string& folder : journal.folders)
        if (!JournalCanHold(folder)) return unfit;
    if (key.empty()) return SysResult::Refused(SYS_OTHER, "write the journal", path, "no journal key");
    // Written beside the journal a few thousand sealed lines at a time and renamed over it once
    // flushed: a reader sees the growing journal or this one whole.
    const std::string temporary = path + ".tmp";
    RemoveFile(temporary);   // a link there goes, its target stays
    std::FILE* out = CreateNewFile(temporary);
    if (!out) return SysResult::Last("write the journal", temporary);
    JournalSeal seal(key);
    std::string sealed = seal.Sealed(JournalHeader(journal));
    for (const std::string& folder : journal.folders) sealed += seal.Sealed(JournalFolderLine(folder));
    size_t total = 0;
    SysResult result;
    auto put = [&]() {
        total += sealed.size();
        if (total > JOURNAL_MAX_BYTES) result = tooMany;
        if (result && std::fwrite(sealed.data(), 1, sealed.size(), out) != sealed.size())
            result = SysResult::Last("write the journal", temporary);
        sealed.clear();
        return static_cast<bool>(result);
    };
    const size_t kChunkBytes = 1u << 20;
    for (size_t i = 0; i < files.Count() && result; ++i) {
        const StagedFile f = files.At(i);
        if (!JournalCanHold(f.target) || !JournalCanHold(f.staged) || !JournalCanHold(f.aside) ||
            !JournalCanHold(f.source) || !JournalCanHold(f.linkTo))
            result = unfit;
        else
            sealed += seal.Sealed(JournalFileLine(f));
        if (result && sealed.size() >= kChunkBytes) put();
    }
    if (result) {
        sealed += seal.Sealed("end\n");
        put();
    }
    if (std::fclose(out) != 0 && result) result = SysResult::Last("write the journal", temporary);
    if (result) result = FlushToDisk(temporary);
    if (result) result = RenameReplacing(temporary, path);
    if (!result) {
        RemoveFile(temporary);
        return result;
    }
    FlushToDisk(FolderOf(path));
    return SysResult();
}

bool ReadJournal(const std::string& path, Journal& journal, const std::string& key) {
    // Whoever can write the download folder can put anything at the journal's name: only a
    // small file of its own is read (a link to a device would never end).
    std::string text;
    PlainFileRead read = ReadPlainFile(path, JOURNAL_MAX_BYTES, text);
    if (read == PLAIN_READ_NOT_PLAIN) LogEvent("journal " + path + " is not a plain file: left alone");
    if (read == PLAIN_READ_TOO_BIG)
        LogEvent("journal " + path + " holds more than " + std::to_string(JOURNAL_MAX_BYTES >> 20) +
                 " MiB: left alone");
    if (read != PLAIN_READ_OK) return false;
    const std::string unsealed = "journal " + path + " is not one this updater wrote (" +
                                 (key.empty() ? std::string("no journal key") : "a code does not verify") +
                                 "): left alone";
    journal = Journal();
    JournalSeal seal(key);
    // The lines are read where they lie: a journal of many files is held once.
    size_t at = 0;
    bool ended = false;
    auto next = [&](std::string& line) {
        if (at >= text.size()) return false;
        size_t end = text.find('\n', at);
        ended = end != std::string::npos;
        if (!ended) end = text.size();
        line.assign(text, at, end - at);
        at = end + 1;
        return true;
    };
    std::string line;
    if (!next(line) || !ended || !seal.Opens(line) || line != MAGIC) {
        LogEvent(unsealed);
        return false;
    }
    bool haveUpdate = false;
    while (next(line)) {
        // A last line without its end was cut short by a kill: it names nothing for sure.
        if (!ended) break;
        if (!seal.Opens(line)) {
            LogEvent(unsealed);
            return false;
        }
        std::vector<std::string> f = Fields(line);
        long long a = 0, b = 0;
        if (f[0] == "end") {
            journal.placing = true;
            return haveUpdate;
        }
        if (f[0] == "update" && f.size() == 3 && ToInt(f[1], a) && ToInt(f[2], b)) {
            journal.id = static_cast<int32_t>(a);
            journal.recordedBefore = static_cast<int>(b);
            haveUpdate = true;
        } else if (f[0] == "destination" && f.size() == 2 && !f[1].empty() && haveUpdate) {
            journal.destinations.push_back(f[1]);
        } else if (f[0] == "folder" && f.size() == 2 && !f[1].empty()) {
            journal.folders.push_back(f[1]);
        } else if (f[0] == "file" && f.size() == 6 && (f[1] == "0" || f[1] == "1") && !f[2].empty() && !f[3].empty()) {
            journal.files.push_back({f[2], f[3], f[4], f[5], f[1] == "1", std::string()});
        } else if (f[0] == "link" && f.size() == 6 && (f[1] == "0" || f[1] == "1") && !f[2].empty() && !f[3].empty() &&
                   !f[5].empty()) {
            journal.files.push_back({f[2], f[3], f[4], std::string(), f[1] == "1", f[5]});
        } else {
            return false;
        }
    }
    return haveUpdate;   // still being written when it stopped
}

void DropStagedFiles(const Journal& journal) { DropStagedFiles(JournalFileVector(journal.files), journal.folders); }

void DropStagedFiles(const JournalFiles& files, const std::vector<std::string>& folders) {
    for (size_t i = files.Count(); i-- > 0;) {
        const StagedFile f = files.At(i);
        if (PathExists(f.staged)) DropStaged(f, f.staged);
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveEmptyFolder(*it);
}

void UndoFiles(const Journal& journal) { UndoFiles(JournalFileVector(journal.files), journal.folders); }

// Each file is in one of three states: not yet touched (staged there, target old or absent),
// half-way (old aside, target absent) or placed (old aside, new at target).
void UndoFiles(const JournalFiles& files, const std::vector<std::string>& folders) {
    for (size_t i = files.Count(); i-- > 0;) {
        const StagedFile f = files.At(i);
        if (PathExists(f.staged)) {
            DropStaged(f, f.staged);
            if (f.replaces && !PathExists(f.target) && PathExists(f.aside)) PutBack(f.aside, f.target);
            continue;
        }
        if (f.replaces) {
            if (!PathExists(f.aside)) continue;   // never moved: the old file is still in place
            if (PathExists(f.target)) DropStaged(f, f.target);
            PutBack(f.aside, f.target);
        } else if (PathExists(f.target)) {
            DropStaged(f, f.target);
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) RemoveEmptyFolder(*it);
}

// Completes the moves that are still open; a file whose staged name is gone counts as placed. One
// failure does not stop the others, but it makes the answer false.
bool FinishFiles(const Journal& journal) {
    bool ok = true;
    for (const StagedFile& f : journal.files) {
        if (PathExists(f.staged)) {
            SysResult moved;
            // A folder that came at the target meanwhile is never put aside for a file.
            if (PathIsFolder(f.target))
                moved = SysResult::Refused(SYS_OTHER, "put in place", f.target, "a folder is there");
            else if (f.replaces && PathExists(f.target) && !PathExists(f.aside))
                moved = MovePatiently(f.target, f.aside);
            // moved starts out as success, so a file whose old version is already aside comes
            // straight to this move. When putting the old file aside failed, the staged one stays
            // where it is.
            if (moved && !PathExists(f.target)) moved = MovePatiently(f.staged, f.target);
            // The journal stays for the next run: the log says what held it up.
            if (!moved) LogEvent("finish: " + moved.Text());
            ok = ok && moved;
        }
    }
    // The old files are deleted only once all new ones are in place. Until then each one put aside
    // is still there.
    if (!ok) return false;
    for (const StagedFile& f : journal.files)
        if (f.replaces && !f.aside.empty()) RemoveFile(f.aside);
    return true;
}

// Brings an interrupted install to one of two ends: all new files when the update was recorded,
// all old ones when it was not. JOURNAL_KEPT means the journal stays for a later run.
JournalOutcome RecoverJournal(const std::string& path, const std::string& key,
                              const std::function<int(int32_t)>& recordedCount) {
    if (!PathExists(path)) {
        RemoveFile(path + ".tmp");   // a journal cut short before it was renamed: nothing happened
        return JOURNAL_NONE;
    }
    // What the journal says is done only when this updater wrote it and it names nothing but
    // what an update makes; else nothing of it is, and it stays for someone to look at.
    Journal journal;
    std::string why;
    if (!ReadJournal(path, journal, key)) return JOURNAL_KEPT;
    if (!JournalActsWithin(journal, why)) {
        LogEvent("journal " + path + " names what no update makes (" + why + "): left alone");
        return JOURNAL_KEPT;
    }
    // Without an end line no target was touched, so the store need not be asked.
    if (!journal.placing) {
        DropStagedFiles(journal);
        RemoveFile(path);
        RemoveFile(path + ".tmp");   // a kill may have come while the whole journal replaced it
        return JOURNAL_UNDONE;
    }
    int now = recordedCount(journal.id);
    // A negative count means the store gave no answer. Finishing or undoing would then be a guess,
    // so nothing is changed.
    if (now < 0) return JOURNAL_KEPT;
    JournalOutcome outcome = JOURNAL_UNDONE;
    // Compared with the earlier count because the same update may have been installed before: with
    // recordedBefore 1, a count of 2 means that this install was recorded, and a count of 1 that
    // it was not.
    if (now > journal.recordedBefore) {
        if (!FinishFiles(journal)) return JOURNAL_KEPT;
        outcome = JOURNAL_FINISHED;
    } else {
        UndoFiles(journal);
    }
    // Removed last: a kill during the work above leaves the journal, and the next run repeats the
    // same steps.
    RemoveFile(path);
    return outcome;
}

std::string JournalPath(const std::string& registryKey, const std::string& installFolder) {
    return JournalPathIn(JournalFolder(installFolder), registryKey);
}

// The same folder and key give the same path, which is how a later run finds the journal. An empty
// folder gets no separator, so the name stays relative to the current folder instead of pointing
// to the root.
std::string JournalPathIn(const std::string& folderGiven, const std::string& registryKey) {
    std::string folder = folderGiven;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder + UpdaterLockName(registryKey) + ".journal";
}
