// Starting payload programs and ending the host process.
#pragma once

#include <string>

enum RunResult {
    RUN_NOT_STARTED,    // the program could not be started
    RUN_NO_HANDLE,      // started, but no process to wait for (handed to a running program)
    RUN_EXITED,         // ended; exitCode holds its exit code
    RUN_NO_EXIT_CODE    // ended or lost without an exit code that could be read
};

// Starts the program with no arguments in the working folder and waits for its end.
// exitCode is set for RUN_EXITED.
RunResult RunAndWait(const std::string& program, const std::string& workingFolder, int& exitCode);
// Starts the program without waiting; true when it was started.
bool StartDetached(const std::string& program, const std::string& workingFolder);
[[noreturn]] void EndProcess(int exitCode);
