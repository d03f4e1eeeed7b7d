// Test child processes on POSIX: fork and exec, SIGKILL, waitpid with a polled deadline.
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ChildProcess::~ChildProcess() {
    if (running) Wait(0);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        if (in >= 0) dup2(in, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    handle = pid;
    running = true;
    return true;
}

void ChildProcess::Kill() {
    if (running) kill(static_cast<pid_t>(handle), SIGKILL);
}

int ChildProcess::Wait(int timeoutMs) {
    if (!running) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(static_cast<pid_t>(handle), &status, WNOHANG);
        if (done == static_cast<pid_t>(handle)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(static_cast<pid_t>(handle), SIGKILL);
            waitpid(static_cast<pid_t>(handle), &status, 0);
            running = false;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    running = false;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetEnvironmentValue(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
