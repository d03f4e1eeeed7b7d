// Terminal checks on POSIX: isatty on the standard descriptors; standard output set aside with dup2.
#include "tools/updater/Terminal.h"

#include <cstdio>
#include <unistd.h>

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool OutputIsTerminal(bool errorStream) { return isatty(errorStream ? STDERR_FILENO : STDOUT_FILENO) != 0; }

int SetStandardOutputAside() {
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (saved < 0) return -1;
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        close(saved);
        return -1;
    }
    return saved;
}

void RestoreStandardOutput(int saved) {
    if (saved < 0) return;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

// Terminals take the bytes as they are.
void ShowUtf8OnTerminal() {}
