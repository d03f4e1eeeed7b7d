// Starting payload programs and ending the host process.
#pragma once

#include "platform/SysResult.h"

#include <string>

enum RunResult {
    RUN_NOT_STARTED,   // the program could not be started
    RUN_NO_HANDLE,   // started, but no process to wait for (handed to a running program)
    RUN_EXITED,   // ended; exitCode holds its exit code
    RUN_NO_EXIT_CODE   // ended or lost without an exit code that could be read
};

// Starts the program with no arguments in the working folder and waits for its end.
// exitCode is set for RUN_EXITED, started to why it could not start for RUN_NOT_STARTED.
RunResult RunAndWait(const std::string& program, const std::string& workingFolder, int& exitCode, SysResult& started);
// Starts the program without waiting.
SysResult StartDetached(const std::string& program, const std::string& workingFolder);
[[noreturn]] void EndProcess(int exitCode);
