// The install journal: its text form, and finishing or undoing the files it names.
#include "installer/Journal.h"

#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/UpdaterLock.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

const char* const MAGIC = "MoxUpdater journal 1";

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
    return in && in.eof();
}

std::string FolderOf(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

// The staged file leaves: back to the payload it came from, or removed.
void DropStaged(const StagedFile& file, const std::string& at) {
    if (!file.source.empty() && !PathExists(file.source) && MovePatiently(at, file.source)) return;
    RemoveFile(at);
}

}  // namespace

SysResult MovePatiently(const std::string& from, const std::string& to) {
    for (int attempt = 0;; ++attempt) {
        SysResult moved = MoveFileTo(from, to);
        if (moved || moved != SYS_IN_USE || attempt == 20) return moved;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

namespace {
// What undo could not put back stays where it is: the log says which file and why.
void PutBack(const std::string& from, const std::string& to) {
    SysResult moved = MovePatiently(from, to);
    if (!moved) LogEvent("undo: " + moved.Text());
}
}  // namespace

bool JournalCanHold(const std::string& path) { return path.find_first_of("\t\r\n") == std::string::npos; }

std::string JournalHeader(const Journal& journal) {
    std::ostringstream text;
    text << MAGIC << "\n" << "update\t" << journal.id << "\t" << journal.recordedBefore << "\n";
    return text.str();
}

std::string JournalFolderLine(const std::string& folder) { return "folder\t" + folder + "\n"; }

std::string JournalFileLine(const StagedFile& f) {
    return std::string("file\t") + (f.replaces ? "1" : "0") + "\t" + f.target + "\t" + f.staged + "\t" + f.aside +
           "\t" + f.source + "\n";
}

SysResult WriteJournal(const std::string& path, const Journal& journal) {
    const SysResult unfit = SysResult::Refused(SYS_OTHER, "write the journal", path, "a name cannot stand in it");
    std::ostringstream text;
    text << JournalHeader(journal);
    for (const std::string& folder : journal.folders) {
        if (!JournalCanHold(folder)) return unfit;
        text << JournalFolderLine(folder);
    }
    for (const StagedFile& f : journal.files) {
        if (!JournalCanHold(f.target) || !JournalCanHold(f.staged) || !JournalCanHold(f.aside) ||
            !JournalCanHold(f.source))
            return unfit;
        text << JournalFileLine(f);
    }
    text << "end\n";
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!out.is_open()) return SysResult::Last("write the journal", temp);
        out << text.str();
        out.close();
        if (out.fail()) {
            SysResult failed = SysResult::Last("write the journal", temp);
            RemoveFile(temp);
            return failed;
        }
    }
    SysResult placed = FlushToDisk(temp);
    if (placed) placed = RenameReplacing(temp, path);
    if (!placed) {
        RemoveFile(temp);
        return placed;
    }
    FlushToDisk(FolderOf(path));
    return SysResult();
}

bool ReadJournal(const std::string& path, Journal& journal) {
    // Whoever can write the download folder can put anything at the journal's name: only a
    // small file of its own is read (a link to a device would never end).
    std::string text;
    PlainFileRead read = ReadPlainFile(path, JOURNAL_MAX_BYTES, text);
    if (read == PLAIN_READ_NOT_PLAIN) LogEvent("journal " + path + " is not a plain file: left alone");
    if (read == PLAIN_READ_TOO_BIG)
        LogEvent("journal " + path + " holds more than " + std::to_string(JOURNAL_MAX_BYTES >> 20) +
                 " MiB: left alone");
    if (read != PLAIN_READ_OK) return false;
    std::istringstream in(text);
    journal = Journal();
    std::string line;
    if (!std::getline(in, line) || line != MAGIC) return false;
    bool haveUpdate = false;
    while (std::getline(in, line)) {
        // A last line without its end was cut short by a kill: it names nothing for sure.
        if (in.eof()) break;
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
        } else if (f[0] == "folder" && f.size() == 2 && !f[1].empty()) {
            journal.folders.push_back(f[1]);
        } else if (f[0] == "file" && f.size() == 6 && (f[1] == "0" || f[1] == "1") && !f[2].empty() &&
                   !f[3].empty()) {
            journal.files.push_back({f[2], f[3], f[4], f[5], f[1] == "1"});
        } else {
            return false;
        }
    }
    return haveUpdate;   // still being written when it stopped
}

void DropStagedFiles(const Journal& journal) {
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it)
        if (PathExists(it->staged)) DropStaged(*it, it->staged);
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) RemoveEmptyFolder(*it);
}

// Each file is in one of three states: not yet touched (staged there, target old or absent),
// half-way (old aside, target absent) or placed (old aside, new at target).
void UndoFiles(const Journal& journal) {
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
        const StagedFile& f = *it;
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
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) RemoveEmptyFolder(*it);
}

bool FinishFiles(const Journal& journal) {
    bool ok = true;
    for (const StagedFile& f : journal.files) {
        if (PathExists(f.staged)) {
            SysResult moved;
            if (f.replaces && PathExists(f.target) && !PathExists(f.aside)) moved = MovePatiently(f.target, f.aside);
            if (moved && !PathExists(f.target)) moved = MovePatiently(f.staged, f.target);
            // The journal stays for the next run: the log says what held it up.
            if (!moved) LogEvent("finish: " + moved.Text());
            ok = ok && moved;
        }
    }
    if (!ok) return false;
    for (const StagedFile& f : journal.files)
        if (f.replaces && !f.aside.empty()) RemoveFile(f.aside);
    return true;
}

JournalOutcome RecoverJournal(const std::string& path, const std::function<int(int32_t)>& recordedCount) {
    if (!PathExists(path)) {
        RemoveFile(path + ".tmp");   // a journal cut short before it was renamed: nothing happened
        return JOURNAL_NONE;
    }
    Journal journal;
    if (!ReadJournal(path, journal)) return JOURNAL_KEPT;
    if (!journal.placing) {
        DropStagedFiles(journal);
        RemoveFile(path);
        return JOURNAL_UNDONE;
    }
    int now = recordedCount(journal.id);
    if (now < 0) return JOURNAL_KEPT;
    JournalOutcome outcome = JOURNAL_UNDONE;
    if (now > journal.recordedBefore) {
        if (!FinishFiles(journal)) return JOURNAL_KEPT;
        outcome = JOURNAL_FINISHED;
    } else {
        UndoFiles(journal);
    }
    RemoveFile(path);
    return outcome;
}

std::string JournalPath(const std::string& downloadFolder, const std::string& registryKey) {
    std::string folder = downloadFolder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder + UpdaterLockName(registryKey) + ".journal";
}
