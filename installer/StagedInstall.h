// StagedInstall: one update's new files written beside their targets and put in place
// together, with the replaced files kept aside until the update is recorded.
#pragma once

#include "installer/Journal.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A symbolic link at path to linkTo, as given (POSIX); Windows makes none (a player lacks the
// right), and archives' links are written there as copies of their files.
SysResult MakeSymbolicLink(const std::string& linkTo, const std::string& path);
bool SymbolicLinksAreCopied();

class StagedInstall {
public:
    // journalPath: where the journal goes (JournalPath); key: the journal key its lines are
    // sealed with; recordedBefore: how many entries of the update the store held when the
    // install began.
    StagedInstall(const std::string& journalPath, const std::string& key, int32_t id, int recordedBefore);
    // Whatever was neither committed nor rolled back is rolled back.
    ~StagedInstall();
    StagedInstall(const StagedInstall&) = delete;
    StagedInstall& operator=(const StagedInstall&) = delete;

    // The name to write the new content of target to, beside it; the folders above it are
    // made and remembered. Asking twice for one target gives the same name. Empty when the
    // folders cannot be made or the target cannot be staged. Safe from several threads.
    std::string StagePath(const std::string& target);
    // StagePath for many targets at once, their journal lines written together: a name for
    // each target in its order, empty for one that cannot be staged (all, when the lines
    // cannot be written).
    std::vector<std::string> StagePaths(const std::vector<std::string>& targets);
    // Room for this many more files whose targets' file names take nameBytes in all, made once
    // rather than grown while they are staged. Only a hint.
    void Expect(size_t files, size_t nameBytes);
    // The update writes below folder: the journal names it (or the outermost folder above it
    // that is missing) before anything in it, and the folder is made as MakeFolders makes it.
    // Nothing outside the destinations is staged or made.
    SysResult AddDestination(const std::string& folder);
    // Makes a folder and those above it, remembering the ones made: success or SYS_EXISTS
    // when it is there, else the failure of the level that could not be made.
    SysResult MakeFolders(const std::string& folder);
    // Makes a symbolic link to linkTo beside target, journalled as a file is and put in place
    // after the files staged before it; linkTo must lead inside the destinations from the
    // target's folder. The failure when it cannot be staged or made.
    SysResult StageLink(const std::string& target, const std::string& linkTo);
    // Moves a payload beside its target (it goes back when the update is undone).
    bool StageByMove(const std::string& source, const std::string& target);

    // Flushes every staged file, writes the journal and renames the files into place. On
    // failure everything is put back as it was and false is answered.
    bool PutInPlace();
    // The update is recorded: the old files and the journal go.
    void Commit();
    // The install folder becomes exactly as it was; the files and folders made are removed.
    void RollBack();
    // Why the first step that failed did (a folder, the journal, a flush, a move), for the
    // caller that decides what the failure means to log; success while nothing failed.
    const SysResult& Failure() const { return failure; }

private:
    // One staged file, compact: an update may stage hundreds of thousands. Its target is its
    // folder (kept once) and its name (in names); the names beside it are the target's with a
    // tag and a code (".new-" or ".old-" and eight hex digits).
    struct Staged {
        uint32_t folder = 0;   // in folderNames
        uint32_t name = 0;   // where its name begins in names
        uint32_t nameBytes = 0;
        uint32_t newCode = 0;
        uint32_t oldCode = 0;
        uint32_t extra = 0;   // 1 + its place in extras; 0: neither source nor link
        bool replaces = false;
        bool hasAside = false;
    };
    // The staged files as the journal's functions take them.
    class Files : public JournalFiles {
    public:
        explicit Files(const StagedInstall& owner) : owner(owner) {}
        size_t Count() const override { return owner.files.size(); }
        StagedFile At(size_t index) const override { return owner.FileAt(index); }

    private:
        const StagedInstall& owner;
    };

    // lines: where the file's journal line goes, to be logged by the caller; null: logged here.
    std::string StageLocked(const std::string& target, const std::string& source, std::string* lines = nullptr,
                            const std::string& linkTo = std::string());
    bool Log(const std::string& line);
    bool Note(const SysResult& result);
    SysResult MakeFoldersLocked(const std::string& folder);
    bool WithinDestinations(const std::string& path, bool orEqual) const;
    // Where target is in files; SIZE_MAX when it is not staged.
    size_t FindTarget(const std::string& target) const;
    void RollBackLocked();
    // A code for a name beside the target that nothing uses; false when none is found.
    bool UniqueCode(const std::string& target, const char* tag, uint32_t& code);
    std::string TargetOf(const Staged& f) const;
    StagedFile FileAt(size_t index) const;
    void Add(const StagedFile& file, uint32_t newCode);
    void Index(size_t index, const std::string& target);
    void DropFrom(size_t first);

    std::string journalPath;
    std::string key;
    JournalSeal seal;   // the growing journal's codes
    Journal journal;   // its header and folders; the files are in files
    std::vector<Staged> files;
    std::string names;   // the files' names, one after another
    std::vector<std::string> folderNames;   // the files' folders, each with its separator
    std::unordered_map<std::string, uint32_t> folderPlaces;
    std::vector<std::pair<std::string, std::string>> extras;   // a moved payload's source, a link's target
    // Open addressing by the target's hash: 1 + a place in files, 0 for none.
    std::vector<uint32_t> slots;
    std::unordered_set<std::string> foldersThere;   // staged files' folders, made or found
    std::FILE* log = nullptr;   // the journal while the files are written
    size_t logBytes = 0;   // written to it so far
    bool placing = false;   // the journal is written: undo follows the journal's rules
    bool done = false;
    SysResult failure;
    std::mutex mutex;
};
