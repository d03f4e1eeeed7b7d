// Terminal checks on Windows (only a console handle counts: the CRT's isatty says yes for NUL too); output set aside.
#include "tools/updater/Terminal.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <cstdlib>

namespace {

bool IsConsole(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode);
}

}   // namespace

bool InputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool OutputIsTerminal(bool errorStream) { return IsConsole(errorStream ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

namespace {
HANDLE savedOutputHandle = INVALID_HANDLE_VALUE;
UINT savedOutputPage = 0;
void RestoreOutputPage() { SetConsoleOutputCP(savedOutputPage); }
}   // namespace

// Both the C runtime's descriptor and the process's handle: a console program started later
// takes the handle.
int SetStandardOutputAside() {
    std::fflush(stdout);
    int saved = _dup(1);
    if (saved < 0) return -1;
    if (_dup2(2, 1) != 0) {
        _close(saved);
        return -1;
    }
    savedOutputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return saved;
}

void RestoreStandardOutput(int saved) {
    if (saved < 0) return;
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    SetStdHandle(STD_OUTPUT_HANDLE, savedOutputHandle);
}

void ShowUtf8OnTerminal() {
    if (savedOutputPage || !(OutputIsTerminal(false) || OutputIsTerminal(true))) return;
    savedOutputPage = GetConsoleOutputCP();
    if (savedOutputPage && SetConsoleOutputCP(CP_UTF8)) std::atexit(RestoreOutputPage);
}
