// The one retry rule for file operations: tried again only while the file is in use elsewhere.
#pragma once

#include "platform/SysResult.h"

#include <functional>
#include <string>

// A file operation that fails because another program holds the file for a moment (SYS_IN_USE:
// a Windows sharing or lock violation, a target that MoveFileEx cannot replace while another
// program has it open, POSIX EBUSY or ETXTBSY) is tried again, IN_USE_PAUSE_MS apart, for at most
// IN_USE_RETRIES more tries (2 s in all): a virus scanner, an indexer or a second updater reading
// the file lets go in that time. Every other answer is final at once: success, not found, not a
// folder, access denied, a full disk. The last answer is returned, its cause unchanged.
constexpr int IN_USE_RETRIES = 40;
constexpr int IN_USE_PAUSE_MS = 50;

SysResult RetryWhileInUse(const std::function<SysResult()>& operation);

// MoveFileTo under the rule: never replaces what is at `to`.
SysResult MovePatiently(const std::string& from, const std::string& to);
// RenameReplacing under the rule: replaces a file at `to` once no one holds it.
SysResult RenamePatiently(const std::string& from, const std::string& to);
