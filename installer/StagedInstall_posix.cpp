// StagedInstall on POSIX: archives' links are made as links.
#include "installer/StagedInstall.h"

#include <unistd.h>

SysResult MakeSymbolicLink(const std::string& linkTo, const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return symlink(linkTo.c_str(), p.c_str()) == 0 ? SysResult() : SysResult::Last("make link", p);
}

bool SymbolicLinksAreCopied() { return false; }
