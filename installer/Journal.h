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
    std::string source;          // empty: the staged file is removed on undo
    bool replaces = false;       // a file was at target when the journal was written
};

struct Journal {
    bool placing = false;        // whole (its end line read): files may have been renamed
    int32_t id = -1;             // the update
    int recordedBefore = 0;      // entries of the update in the store before it was installed
    std::vector<std::string> folders;   // folders the update made, outermost first
    std::vector<StagedFile> files;
};

// Text, one item a line, fields parted by tabs:
//   MoxUpdater journal 1
//   update <id> <entries of the id in the store before the install>
//   folder <path>                                   (one per folder the update made)
//   file <0|1: replaces a file> <target> <staged> <aside, empty until the end line> <source or empty>
//   end
// While the files are being written the journal grows a line per folder and file, each line
// written before the thing it names exists; nothing old has moved then, and such a journal (no
// end line) is undone by removing what it names. Before the first rename it is replaced
// whole (a temporary name, flushed, renamed) by the journal with its end line.
std::string JournalHeader(const Journal& journal);
std::string JournalFolderLine(const std::string& folder);
std::string JournalFileLine(const StagedFile& file);
SysResult WriteJournal(const std::string& path, const Journal& journal);
// False for a text that is no journal, and for anything at the path that is not a plain file of
// at most JOURNAL_MAX_BYTES (a link, a device, a pipe, a folder: logged and left alone).
bool ReadJournal(const std::string& path, Journal& journal);
const size_t JOURNAL_MAX_BYTES = 8u << 20;   // some 20,000 files of an update
// Whether a path can stand in a journal line.
bool JournalCanHold(const std::string& path);

// MoveFileTo, tried again for a moment (20 times 50 ms) only while the file is in use elsewhere
// (SYS_IN_USE: Windows refuses to move a file that another updater, a virus scanner or an
// indexer is reading); a missing file, a file for a folder or a refused access fail at once.
SysResult MovePatiently(const std::string& from, const std::string& to);

// Puts back what the files replaced and removes what they and the folders added; a file that
// cannot be put back is written to the event log.
void UndoFiles(const Journal& journal);
// Before anything was put in place: the staged files (a moved payload goes back) and the
// folders made go.
void DropStagedFiles(const Journal& journal);
// Puts the new files in place (those not yet there) and removes the old ones kept aside.
bool FinishFiles(const Journal& journal);

enum JournalOutcome {
    JOURNAL_NONE,       // no journal: nothing was cut short
    JOURNAL_FINISHED,   // the store had recorded the update: it was completed
    JOURNAL_UNDONE,     // it had not, or the files were still being written: all put back
    JOURNAL_KEPT        // the journal could not be read, or the store not consulted: left alone
};
// recordedCount answers how many entries of an update the store holds now, or -1 when the
// store cannot be read. The journal is removed once it has been acted on.
JournalOutcome RecoverJournal(const std::string& path, const std::function<int(int32_t)>& recordedCount);

// The journal of one registry key in a download folder: two games sharing the folder keep
// journals of their own.
std::string JournalPath(const std::string& downloadFolder, const std::string& registryKey);
