// Makes a crash of a Windows test program end it with a failing status at once.
#pragma once

#include <windows.h>

#include <cstdio>

// Under Wine an unhandled fault starts the debugger, which either waits behind its crash
// dialog or ends the program with status 0; both hide the crash from CTest.
inline LONG WINAPI ExitOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "crash: exception 0x%08lX at %p\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

inline bool InstallExitOnCrash() {
    SetUnhandledExceptionFilter(ExitOnCrash);
    return true;
}
