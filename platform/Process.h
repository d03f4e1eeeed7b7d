// Starting payload programs and ending the host process.
#pragma once

#include <string>

enum RunResult { RUN_NOT_STARTED, RUN_NO_HANDLE, RUN_EXITED };

// Starts the program with no arguments in the working folder and waits for its end.
// exitCode is set for RUN_EXITED.
RunResult RunAndWait(const std::string& program, const std::string& workingFolder, int& exitCode);
// Starts the program without waiting; true when it was started.
bool StartDetached(const std::string& program, const std::string& workingFolder);
[[noreturn]] void EndProcess(int exitCode);
