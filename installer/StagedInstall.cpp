// StagedInstall: staging names, putting files in place, committing and rolling back.
#include "installer/StagedInstall.h"

#include "MoxDepot/Utilities.h"
#include "platform/FileRetry.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const size_t kLinesPerWrite = 1024;
// Staged names made at a time for a flush: on Linux each share costs a syncfs, mostly of
// nothing left to write after the first.
const size_t kFilesPerFlush = 16384;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    return path;
}

std::string ParentOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string Beside(const std::string& target, const char* tag, uint32_t code) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%s-%08x", tag, static_cast<unsigned>(code));
    return NameBeside(target) + suffix;
}

}   // namespace

StagedInstall::StagedInstall(const std::string& journalPath, const std::string& key, int32_t id, int recordedBefore)
    : journalPath(journalPath), key(key), seal(key) {
    journal.id = id;
    journal.recordedBefore = recordedBefore;
}

StagedInstall::~StagedInstall() {
    if (!done) RollBack();
    if (log) std::fclose(log);
}

// Keeps the first failure; true when the result is a success.
bool StagedInstall::Note(const SysResult& result) {
    if (!result && failure) failure = result;
    return static_cast<bool>(result);
}

// Appends to the journal before the thing the line names is made: a kill may then leave a
// line for something that is not there, never something that no line names.
bool StagedInstall::Log(const std::string& line) {
    if (key.empty()) return Note(SysResult::Refused(SYS_OTHER, "write the journal", journalPath, "no journal key"));
    if (!log) {
        // The journal's folder is the install folder on Windows, which a first install may have
        // to make: it is made before anything the journal names, and it stays.
        std::vector<std::string> missing;
        for (std::string up = ParentOf(journalPath); !up.empty() && !PathExists(up); up = ParentOf(up))
            missing.push_back(up);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) MakeDirectory(*it);
        // The header arrives whole or not at all: a journal is never a torn first line.
        seal = JournalSeal(key);
        if (!Note(ReplaceFileWhole(journalPath, seal.Sealed(JournalHeader(journal)), "write the journal", false, false,
                                   journalPath + ".tmp")))
            return false;
        log = OpenFile(journalPath, "ab");
        if (!log) return Note(SysResult::Last("write the journal", journalPath));
        logBytes = 0;
    }
    const std::string sealed = seal.Sealed(line);
    if (logBytes + sealed.size() > JOURNAL_MAX_BYTES)
        return Note(SysResult::Refused(SYS_OTHER, "write the journal", journalPath, "the update has too many files"));
    logBytes += sealed.size();
    if (std::fputs(sealed.c_str(), log) >= 0 && std::fflush(log) == 0) return true;
    return Note(SysResult::Last("write the journal", journalPath));
}

// A name beside the target that nothing uses: the target's name, a tag and a number.
bool StagedInstall::UniqueCode(const std::string& target, const char* tag, uint32_t& code) {
    static std::atomic<unsigned> serial{0};
    unsigned base = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        code = static_cast<uint32_t>(base + serial++ * 2654435761u);
        if (!PathExists(Beside(target, tag, code))) return true;
    }
    return false;
}

std::string StagedInstall::TargetOf(const Staged& f) const {
    return folderNames[f.folder] + names.substr(f.name, f.nameBytes);
}

StagedFile StagedInstall::FileAt(size_t index) const {
    const Staged& f = files[index];
    StagedFile file;
    file.target = TargetOf(f);
    file.staged = Beside(file.target, "new", f.newCode);
    if (f.hasAside) file.aside = Beside(file.target, "old", f.oldCode);
    if (f.extra) {
        file.source = extras[f.extra - 1].first;
        file.linkTo = extras[f.extra - 1].second;
    }
    file.replaces = f.replaces;
    return file;
}

// Slots stay at most half full: a search ends at the first empty one.
void StagedInstall::Index(size_t index, const std::string& target) {
    if (2 * (files.size() + 1) > slots.size()) {
        std::vector<uint32_t> old;
        old.swap(slots);
        slots.assign(std::max<size_t>(1024, 2 * old.size()), 0);
        for (uint32_t place : old)
            if (place) Index(place - 1, TargetOf(files[place - 1]));
    }
    size_t mask = slots.size() - 1;
    for (size_t at = static_cast<size_t>(Hash64(target)) & mask;; at = (at + 1) & mask)
        if (!slots[at]) {
            slots[at] = static_cast<uint32_t>(index + 1);
            return;
        }
}

void StagedInstall::Add(const StagedFile& file, uint32_t newCode) {
    Staged f;
    size_t cut = file.target.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? std::string() : file.target.substr(0, cut + 1);
    auto place = folderPlaces.emplace(folder, static_cast<uint32_t>(folderNames.size()));
    if (place.second) folderNames.push_back(folder);
    f.folder = place.first->second;
    f.name = static_cast<uint32_t>(names.size());
    f.nameBytes = static_cast<uint32_t>(file.target.size() - folder.size());
    names.append(file.target, folder.size(), std::string::npos);
    f.newCode = newCode;
    if (!file.source.empty() || !file.linkTo.empty()) {
        extras.emplace_back(file.source, file.linkTo);
        f.extra = static_cast<uint32_t>(extras.size());
    }
    Index(files.size(), file.target);
    files.push_back(f);
}

// The files from first on are no longer staged.
void StagedInstall::DropFrom(size_t first) {
    if (first >= files.size()) return;
    names.resize(files[first].name);
    for (size_t i = first; i < files.size(); ++i)
        if (files[i].extra) {
            extras.resize(files[i].extra - 1);
            break;
        }
    files.resize(first);
    std::fill(slots.begin(), slots.end(), 0);
    for (size_t i = 0; i < files.size(); ++i) Index(i, TargetOf(files[i]));
}

SysResult StagedInstall::MakeFoldersLocked(const std::string& folder) {
    std::string whole = WithoutTrailingSeparator(folder);
    // A file of the update never becomes a folder, whichever of the two came first.
    if (FindTarget(whole) != SIZE_MAX) {
        Note(SysResult::Refused(SYS_OTHER, "make folder", whole, "a file of the update goes there"));
        return failure;
    }
    if (whole.empty() || PathExists(whole)) return SysResult::Refused(SYS_EXISTS, "make folder", whole, "it is there");
    std::string parent = ParentOf(whole);
    if (!parent.empty() && parent != whole) {
        SysResult above = MakeFoldersLocked(parent);
        if (!above && above != SYS_EXISTS) return above;
    }
    if (!JournalCanHold(whole)) {
        Note(SysResult::Refused(SYS_OTHER, "make folder", whole, "the name cannot stand in the journal"));
        return failure;
    }
    if (!WithinDestinations(whole, true)) {
        Note(SysResult::Refused(SYS_OTHER, "make folder", whole, "it is outside the update's destination"));
        return failure;
    }
    if (!Log(JournalFolderLine(whole))) return failure;
    SysResult made = MakeDirectory(whole);
    if (made)
        journal.folders.push_back(whole);
    else if (made != SYS_EXISTS)
        Note(made);   // another thread or program was quicker: it is there
    return made;
}

size_t StagedInstall::FindTarget(const std::string& target) const {
    if (slots.empty()) return SIZE_MAX;
    size_t mask = slots.size() - 1;
    for (size_t at = static_cast<size_t>(Hash64(target)) & mask; slots[at]; at = (at + 1) & mask) {
        const Staged& f = files[slots[at] - 1];
        const std::string& folder = folderNames[f.folder];
        if (target.size() == folder.size() + f.nameBytes && target.compare(0, folder.size(), folder) == 0 &&
            target.compare(folder.size(), std::string::npos, names, f.name, f.nameBytes) == 0)
            return slots[at] - 1;
    }
    return SIZE_MAX;
}

bool StagedInstall::WithinDestinations(const std::string& path, bool orEqual) const {
    for (const std::string& d : journal.destinations)
        if (JournalPathWithin(path, d, orEqual)) return true;
    return false;
}

SysResult StagedInstall::AddDestination(const std::string& folder) {
    std::lock_guard<std::mutex> hold(mutex);
    std::string whole = WithoutTrailingSeparator(folder);
    // The folders the update makes above its destination are its own as well.
    std::string outer = whole;
    for (std::string up = ParentOf(outer); !PathExists(outer) && !up.empty() && up != outer && !PathExists(up);
         up = ParentOf(outer))
        outer = up;
    if (!WithinDestinations(outer, true)) {
        if (placing || done)
            return SysResult::Refused(SYS_OTHER, "make folder", whole, "the update is being put in place");
        if (whole.empty() || !JournalCanHold(outer)) {
            Note(SysResult::Refused(SYS_OTHER, "make folder", whole, "the name cannot stand in the journal"));
            return failure;
        }
        // Said before the header is written, it stands in the header; after, in a line of its own.
        journal.destinations.push_back(outer);
        if (log && !Log(JournalDestinationLine(outer))) {
            journal.destinations.pop_back();
            return failure;
        }
    }
    return MakeFoldersLocked(whole);
}

SysResult StagedInstall::MakeFolders(const std::string& folder) {
    std::lock_guard<std::mutex> hold(mutex);
    SysResult made = MakeFoldersLocked(folder);
    // A file that is there stays a file.
    std::string whole = WithoutTrailingSeparator(folder);
    if (made == SYS_EXISTS && !whole.empty() && !PathIsFolder(whole)) {
        Note(SysResult::Refused(SYS_OTHER, "make folder", whole, "a file is there"));
        return failure;
    }
    return made;
}

std::string StagedInstall::StagePath(const std::string& target) {
    std::lock_guard<std::mutex> hold(mutex);
    return StageLocked(target, std::string());
}

std::vector<std::string> StagedInstall::StagePaths(const std::vector<std::string>& targets) {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> given;
    given.reserve(targets.size());
    std::string lines;
    const size_t before = files.size();
    // The lines go out a few thousand at a time: the journal of a large archive is never held
    // twice. Lines for files that are then not made name nothing there, which undo passes over.
    bool logged = true;
    for (size_t i = 0; i < targets.size() && logged; ++i) {
        given.push_back(StageLocked(targets[i], std::string(), &lines));
        if ((i % kLinesPerWrite == kLinesPerWrite - 1 || i + 1 == targets.size()) && !lines.empty()) {
            logged = Log(lines);
            lines.clear();
        }
    }
    if (logged) return given;
    // No line names them: they must not be made.
    DropFrom(before);
    return std::vector<std::string>(targets.size());
}

void StagedInstall::Expect(size_t count, size_t nameBytes) {
    std::lock_guard<std::mutex> hold(mutex);
    if (placing || done || count > UINT32_MAX - files.size()) return;
    files.reserve(files.size() + count);
    names.reserve(names.size() + nameBytes);
    size_t wanted = 1024;
    while (wanted < 2 * (files.size() + count + 1)) wanted *= 2;
    if (wanted <= slots.size()) return;
    slots.assign(wanted, 0);
    for (size_t i = 0; i < files.size(); ++i) Index(i, TargetOf(files[i]));
}

std::string StagedInstall::StageLocked(const std::string& target, const std::string& source, std::string* lines,
                                       const std::string& linkTo) {
    if (placing || done) return std::string();
    size_t known = FindTarget(target);
    if (known != SIZE_MAX) return source.empty() ? Beside(target, "new", files[known].newCode) : std::string();
    if (!JournalCanHold(target) || !JournalCanHold(source) || !JournalCanHold(linkTo)) {
        Note(SysResult::Refused(SYS_OTHER, "stage", target, "the name cannot stand in the journal"));
        return std::string();
    }
    // On Windows the journal lies in the install folder: no file of an update may take its name.
    if (!WithinDestinations(target, false) || JournalPathWithin(target, journalPath, true)) {
        Note(SysResult::Refused(SYS_OTHER, "stage", target, "it is outside the update's destination"));
        return std::string();
    }
    // A folder, with whatever it holds, is never put aside for a file.
    if (PathIsFolder(target)) {
        Note(SysResult::Refused(SYS_OTHER, "stage", target, "a folder is there"));
        return std::string();
    }
    std::string parent = ParentOf(target);
    if (!parent.empty() && !foldersThere.count(parent)) {
        SysResult made = MakeFoldersLocked(parent);
        if (!made && made != SYS_EXISTS) return std::string();
        foldersThere.insert(parent);
    }
    StagedFile file;
    file.target = target;
    file.source = source;
    file.linkTo = linkTo;
    if (!linkTo.empty() && !JournalLinkWithin(file, journal.destinations)) {
        Note(SysResult::Refused(SYS_OTHER, "stage", target, "its link leads outside the update's destination"));
        return std::string();
    }
    uint32_t code = 0;   // the name aside is found once it is needed
    if (!UniqueCode(target, "new", code)) {
        Note(SysResult::Refused(SYS_EXISTS, "stage", target, "no free name beside it"));
        return std::string();
    }
    file.staged = Beside(target, "new", code);
    if (lines)
        *lines += JournalFileLine(file);
    else if (!Log(JournalFileLine(file)))
        return std::string();
    Add(file, code);
    return file.staged;
}

SysResult StagedInstall::StageLink(const std::string& target, const std::string& linkTo) {
    std::lock_guard<std::mutex> hold(mutex);
    if (linkTo.empty()) return SysResult::Refused(SYS_OTHER, "make link", target, "it leads nowhere");
    std::string staged = StageLocked(target, std::string(), nullptr, linkTo);
    if (staged.empty())
        return failure ? SysResult::Refused(SYS_OTHER, "stage", target, "it cannot be staged") : failure;
    SysResult made = MakeSymbolicLink(linkTo, staged);
    Note(made);
    return made;
}

bool StagedInstall::StageByMove(const std::string& source, const std::string& target) {
    std::lock_guard<std::mutex> hold(mutex);
    std::string staged = StageLocked(target, source);
    return !staged.empty() && Note(MovePatiently(source, staged));
}

bool StagedInstall::PutInPlace() {
    std::lock_guard<std::mutex> hold(mutex);
    if (placing || done) return false;
    bool ok = true;
    for (Staged& f : files) {
        const std::string target = TargetOf(f);
        f.replaces = PathExists(target);
        // A folder may have come since the file was staged, or be the same name in other letters.
        if (f.replaces && PathIsFolder(target)) {
            Note(SysResult::Refused(SYS_OTHER, "put in place", target, "a folder is there"));
            ok = false;
            break;
        }
        if (f.replaces && !f.hasAside) f.hasAside = UniqueCode(target, "old", f.oldCode);
        if (f.replaces && !f.hasAside) {
            Note(SysResult::Refused(SYS_EXISTS, "stage", target, "no free name beside it"));
            ok = false;
        }
    }
    // Every new file must be whole on the disk before anything old moves; the names are made a
    // share at a time, never all at once.
    std::vector<std::string> written;
    for (size_t i = 0; ok && i < files.size(); i += kFilesPerFlush) {
        written.clear();
        for (size_t k = i; k < std::min(files.size(), i + kFilesPerFlush); ++k)
            if (!files[k].extra ||
                extras[files[k].extra - 1].second.empty())   // a link holds no data, and a flush would follow it
                written.push_back(Beside(TargetOf(files[k]), "new", files[k].newCode));
        const bool last = i + kFilesPerFlush >= files.size();
        if (!Note(FlushAllToDisk(written, last ? journal.folders : std::vector<std::string>()))) ok = false;
    }
    if (ok && files.empty() && !Note(FlushAllToDisk(written, journal.folders))) ok = false;
    std::vector<std::string>().swap(written);
    if (log) {
        std::fclose(log);
        log = nullptr;
    }
    if (ok && !Note(WriteJournal(journalPath, journal, Files(*this), key))) ok = false;
    if (ok) placing = true;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        const Staged& f = files[i];
        const std::string target = TargetOf(f);
        if (f.replaces && !Note(MovePatiently(target, Beside(target, "old", f.oldCode)))) ok = false;
        if (ok && !Note(MovePatiently(Beside(target, "new", f.newCode), target))) ok = false;
    }
    if (!ok) RollBackLocked();
    return ok;
}

void StagedInstall::Commit() {
    std::lock_guard<std::mutex> hold(mutex);
    if (done) return;
    done = true;
    if (log) {
        std::fclose(log);
        log = nullptr;
    }
    if (!placing) {
        RemoveFile(journalPath);   // it named only folders, which stay
        return;
    }
    // A running program's old file cannot go on Windows: a later run removes it.
    std::vector<std::string> left;
    for (const Staged& f : files) {
        if (!f.replaces) continue;
        const std::string aside = Beside(TargetOf(f), "old", f.oldCode);
        if (!RemoveFile(aside) && PathExists(aside)) left.push_back(aside);
    }
    NoteLeftovers(journalPath, left);
    RemoveFile(journalPath);
}

void StagedInstall::RollBack() {
    std::lock_guard<std::mutex> hold(mutex);
    RollBackLocked();
}

void StagedInstall::RollBackLocked() {
    if (done) return;
    done = true;
    if (placing) {
        UndoFiles(Files(*this), journal.folders);
        RemoveFile(journalPath);
        return;
    }
    // Nothing old has moved: only what this install made goes.
    DropStagedFiles(Files(*this), journal.folders);
    if (log) {
        std::fclose(log);
        log = nullptr;
    }
    RemoveFile(journalPath);
}
