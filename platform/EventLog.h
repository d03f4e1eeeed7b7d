// The event log: one timed line per event, to the file that updater's --log or MOXUPDATER_LOG names.
#pragma once

#include <string>

// Appends to the file at path from now on; an empty path closes the log. False when the file
// cannot be opened (the log is then off).
bool SetEventLog(const std::string& path);
// Opens the file that MOXUPDATER_LOG names, when it is set and not empty.
void SetEventLogFromEnvironment();
// The same for a call of the library: the first call that holds the log opens it, the last one
// to let go closes it (the host may unload the library next), so a check on a thread of its
// own and the dialog write one log.
void HoldEventLogFromEnvironment();
void ReleaseEventLog();
// One line: UTC time to the millisecond, then the text with its control characters escaped
// (EscapeControls). Any thread may log; lines never mix.
void LogEvent(const std::string& text);
