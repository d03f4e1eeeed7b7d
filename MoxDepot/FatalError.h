// The library's way out of a broken invariant: a message box, then exit code 1.
#pragma once

[[noreturn]] void FatalError(const char* message, const char* module, int line);
[[noreturn]] void ProgramError(const char* message);
