// Processes on POSIX: posix_spawn without a shell, waitpid, exit.
#include "platform/Process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The program path is made absolute first: the child changes folder before it looks it up.
SysResult Spawn(const std::string& program, const std::string& workingFolder, pid_t& pid) {
    std::string path = program;
    if (path.empty()) return SysResult::WithCode(ENOENT, "start", path);
    if (path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) return SysResult::Last("start", path);
        path = std::string(cwd) + "/" + path;
        std::free(cwd);
    }
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions)) return SysResult::WithCode(rc, "start", path);
    if (!workingFolder.empty()) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str())) {
            posix_spawn_file_actions_destroy(&actions);
            return SysResult::WithCode(rc, "start", path);
        }
    }
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // glibc's posix_spawn reports a failed exec (missing file, no execute bit) as its result;
    // a working folder that is not there shows as the same.
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? SysResult() : SysResult::WithCode(rc, "start", path);
}

}   // namespace

RunResult RunAndWait(const std::string& program, const std::string& workingFolder, int& exitCode, SysResult& started) {
    pid_t pid = 0;
    started = Spawn(program, workingFolder, pid);
    if (!started) return RUN_NOT_STARTED;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return RUN_NO_EXIT_CODE;
    // A program killed by a signal has no exit code.
    if (!WIFEXITED(status)) return RUN_NO_EXIT_CODE;
    exitCode = WEXITSTATUS(status);
    return RUN_EXITED;
}

SysResult StartDetached(const std::string& program, const std::string& workingFolder) {
    pid_t pid = 0;
    return Spawn(program, workingFolder, pid);
}

// At once, as ExitProcess does: no atexit handler or static destructor of the host runs after
// the update has started.
void EndProcess(int exitCode) {
    std::fflush(nullptr);
    _exit(exitCode);
}
