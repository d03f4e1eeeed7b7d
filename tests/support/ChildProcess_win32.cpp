// Test child processes on Windows: CreateProcess with inherited output, TerminateProcess.
#include "tests/support/ChildProcess.h"

#include <filesystem>

#include <windows.h>

#include <cstdlib>

namespace {
std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}
}   // namespace

ChildProcess::~ChildProcess() {
    if (running) Wait(0);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + Quoted(a);
    // The test's own output stays its own: a grandchild left running (a payload of a killed
    // updater) must not hold the pipe that CTest reads until the end.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE own = GetStdHandle(which);
        if (own && own != INVALID_HANDLE_VALUE) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in =
            CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = in;
    PROCESS_INFORMATION pi = {};
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                             &pi);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (!ok) return false;
    CloseHandle(pi.hThread);
    handle = reinterpret_cast<long long>(pi.hProcess);
    running = true;
    return true;
}

void ChildProcess::Kill() {
    if (running) TerminateProcess(reinterpret_cast<HANDLE>(handle), 137);
}

int ChildProcess::Wait(int timeoutMs) {
    if (!running) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(handle);
    bool killed = false;
    if (WaitForSingleObject(process, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(process, 137);
        WaitForSingleObject(process, INFINITE);
        killed = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    running = false;
    return killed || code == 137 ? -1 : static_cast<int>(code);
}

// _putenv sets the C runtime's copy and the process's own block, which CreateProcess passes on.
void SetEnvironmentValue(const std::string& name, const std::string& value) { _putenv((name + "=" + value).c_str()); }

// Windows keeps no second user for tests: the plant is this process's own.
bool PlantAsOtherUser(const std::string& folder, const std::function<void()>& plant) {
    std::filesystem::create_directories(folder);
    plant();
    return false;
}
