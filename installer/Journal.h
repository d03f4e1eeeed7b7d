// The install journal: what an update is about to replace, written before its first rename, so
// that the next run can finish or undo an update that was cut short.
#pragma once

#include "platform/SysResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One file of an update. Until it is in place the new file waits at staged; the file it
// replaces waits at aside until the update is recorded; a payload that was moved to staged
// goes back to source when the update is undone.
struct StagedFile {
    std::string target;
    std::string staged;
    std::string aside;
    std::string source;   // empty: the staged file is removed on undo
    bool replaces = false;   // a file was at target when the journal was written
    std::string linkTo = std::string();   // a symbolic link's target (relative to target's folder); empty for a file
};

struct Journal {
    bool placing = false;   // whole (its end line read): files may have been renamed
    int32_t id = -1;   // the update
    int recordedBefore = 0;   // entries of the update in the store before it was installed
    // The folders the update writes into, each the outermost one it found missing or the
    // destination itself: recovery touches nothing outside them.
    std::vector<std::string> destinations;
    std::vector<std::string> folders;   // folders the update made, outermost first
    std::vector<StagedFile> files;
};

// Text, one item a line, fields parted by tabs, each line closed by its authentication code:
//   MoxUpdater journal 2
//   update <id> <entries of the id in the store before the install>
//   destination <folder>                            (before anything in it is named)
//   folder <path>                                   (one per folder the update made)
//   file <0|1: replaces a file> <target> <staged> <aside, empty until the end line> <source or empty>
//   link <0|1> <target> <staged> <aside> <the link's target>  (a symbolic link, staged as a file is)
//   end
// While the files are being written the journal grows a line per folder and file, each line
// written before the thing it names exists; nothing old has moved then, and such a journal (no
// end line) is undone by removing what it names. Before the first rename it is replaced
// whole (a temporary name, flushed, renamed) by the journal with its end line.
//
// The code of a line is crypto_auth (HMAC-SHA-512-256) under the key's journal key over the
// code of the line before it and the line itself, so that no line can be changed, added or
// moved by anyone without the key, which lies in the store (see JournalKey).
class JournalSeal {
public:
    explicit JournalSeal(const std::string& key);
    // The lines (each ending in a line break) with their codes, chained on from the last ones.
    std::string Sealed(const std::string& lines);
    // A line read back, without its line break: true when its code is the one that follows, the
    // code then taken off the line.
    bool Opens(std::string& line);

private:
    std::string key;
    unsigned char last[32] = {};
};

// The journal key of a registry key (the store's value "JournalKey"), made on first use when
// create is set. False when it is not there (and not to be made) or cannot be read or made:
// the event log says which, never the key.
bool JournalKey(const std::string& registryKey, std::string& key, bool create);
// A key that nothing keeps, for a journal no later run recovers.
std::string FreshJournalKey();
// Carries the journal key a 64-bit build kept in the 64-bit registry view over when the store has
// none yet, and removes it there. Only under the key's updater lock.
void CarryOverJournalKey(const std::string& registryKey);

// An update's files one at a time, in journal order: a staged install keeps thousands of them
// compact, not as strings, and hands each out when it is written, put in place or undone.
class JournalFiles {
public:
    virtual ~JournalFiles() = default;
    virtual size_t Count() const = 0;
    virtual StagedFile At(size_t index) const = 0;
};
// A journal's own list as JournalFiles.
class JournalFileVector : public JournalFiles {
public:
    explicit JournalFileVector(const std::vector<StagedFile>& files) : files(files) {}
    size_t Count() const override { return files.size(); }
    StagedFile At(size_t index) const override { return files[index]; }

private:
    const std::vector<StagedFile>& files;
};

std::string JournalHeader(const Journal& journal);
std::string JournalDestinationLine(const std::string& folder);
std::string JournalFolderLine(const std::string& folder);
std::string JournalFileLine(const StagedFile& file);
SysResult WriteJournal(const std::string& path, const Journal& journal, const std::string& key);
// The same with the files given apart (journal.files is not read); the lines go to the file as
// they are sealed, never held all at once.
SysResult WriteJournal(const std::string& path, const Journal& journal, const JournalFiles& files,
                       const std::string& key);
// False for a text that is no journal or whose codes do not verify under key, and for anything
// at the path that is not a plain file of at most JOURNAL_MAX_BYTES (a link, a device, a pipe,
// a folder: logged and left alone).
bool ReadJournal(const std::string& path, Journal& journal, const std::string& key);
// No journal is written longer: one that the next run could not read would leave its update
// half in place.
const size_t JOURNAL_MAX_BYTES = 64u << 20;   // some 250,000 files of an update
// What the updater's names beside a target begin with, before their ".new-" or ".old-" and eight
// hex digits: the target, its file name cut where those would take it past the 255 characters
// a file name may have.
std::string NameBeside(const std::string& target);
// Whether a path can stand in a journal line.
bool JournalCanHold(const std::string& path);
// Whether path is folder or lies below it (no ".." on the way).
bool JournalPathWithin(const std::string& path, const std::string& folder, bool orEqual);
// Whether a link's target, resolved from the link's folder without leaving it by "..", lies at or
// below one of the folders.
bool JournalLinkWithin(const StagedFile& link, const std::vector<std::string>& folders);
// Whether every path of the journal is one the updater makes: folders at or below its
// destinations, targets below them with their ".new-" and ".old-" names beside them, links
// leading inside them. why says what is not.
bool JournalActsWithin(const Journal& journal, std::string& why);

// Old files that could not be removed once their update was recorded (Windows keeps a running
// program's file) are named in "<journal>.leftovers", beside the journal, for a later run.
void NoteLeftovers(const std::string& journalPath, const std::vector<std::string>& files);
// Removes what the leftovers file names: only files named as the updater names an old file
// (".old-" and eight hex digits), never through a link. Names that still cannot go stay listed.
void RemoveLeftovers(const std::string& journalPath);

// Puts back what the files replaced and removes what they and the folders added; a file that
// cannot be put back is written to the event log.
void UndoFiles(const Journal& journal);
void UndoFiles(const JournalFiles& files, const std::vector<std::string>& folders);
// Before anything was put in place: the staged files (a moved payload goes back) and the
// folders made go.
void DropStagedFiles(const Journal& journal);
void DropStagedFiles(const JournalFiles& files, const std::vector<std::string>& folders);
// Puts the new files in place (those not yet there) and removes the old ones kept aside.
bool FinishFiles(const Journal& journal);

enum JournalOutcome {
    JOURNAL_NONE,   // no journal: nothing was cut short
    JOURNAL_FINISHED,   // the store had recorded the update: it was completed
    JOURNAL_UNDONE,   // it had not, or the files were still being written: all put back
    JOURNAL_KEPT   // the journal could not be read, or the store not consulted: left alone
};
// recordedCount answers how many entries of an update the store holds now, or -1 when the
// store cannot be read. The journal is removed once it has been acted on. A journal whose
// codes do not verify under key, or that names anything the updater does not make
// (JournalActsWithin), is left alone whole and logged.
JournalOutcome RecoverJournal(const std::string& path, const std::string& key,
                              const std::function<int(int32_t)>& recordedCount);

// The journal of one registry key, in JournalFolder: one per key whatever the download folder,
// where the download folder's writers cannot reach it.
std::string JournalPath(const std::string& registryKey, const std::string& installFolder);
// The key's journal name in a folder (where older updaters kept it, in the download folder).
std::string JournalPathIn(const std::string& folder, const std::string& registryKey);
