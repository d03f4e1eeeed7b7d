// Processes on Windows: the shell's "Open" verb, a polled exit code, ExitProcess.
#include "platform/Process.h"
#include "platform/WideText.h"

#include <windows.h>
#include <shellapi.h>

namespace {

// No parameters, shown normally; the shell shows no error box of its own.
SysResult ShellOpen(const std::string& program, const std::string& workingFolder, bool wantProcess, HANDLE& process) {
    const std::wstring file = WideText(program), folder = WideText(workingFolder);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI | (wantProcess ? SEE_MASK_NOCLOSEPROCESS : 0);
    info.lpVerb = L"Open";
    info.lpFile = file.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return SysResult::Last("start", program);
    process = wantProcess ? info.hProcess : nullptr;
    return SysResult();
}

}   // namespace

RunResult RunAndWait(const std::string& program, const std::string& workingFolder, int& exitCode, SysResult& started) {
    HANDLE process = nullptr;
    started = ShellOpen(program, workingFolder, true, process);
    if (!started) return RUN_NOT_STARTED;
    if (!process) return RUN_NO_HANDLE;
    RunResult result = RUN_NO_EXIT_CODE;
    DWORD code = STILL_ACTIVE;
    for (;;) {
        // A program may itself end with STILL_ACTIVE (259): the handle tells whether it ended.
        bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        if (!GetExitCodeProcess(process, &code)) break;
        if (code != STILL_ACTIVE || ended) {
            exitCode = static_cast<int>(code);
            result = RUN_EXITED;
            break;
        }
        Sleep(1000);
    }
    CloseHandle(process);
    return result;
}

SysResult StartDetached(const std::string& program, const std::string& workingFolder) {
    HANDLE process = nullptr;
    return ShellOpen(program, workingFolder, false, process);
}

void EndProcess(int exitCode) { ExitProcess(static_cast<UINT>(exitCode)); }
