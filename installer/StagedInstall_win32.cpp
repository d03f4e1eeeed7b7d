// StagedInstall on Windows: a link needs a right (or developer mode) a player lacks, so an
// archive's links are written as copies of their files and none is made here.
#include "installer/StagedInstall.h"

SysResult MakeSymbolicLink(const std::string&, const std::string& path) {
    return SysResult::Refused(SYS_OTHER, "make link", path, "links are written as copies on Windows");
}

bool SymbolicLinksAreCopied() { return true; }
