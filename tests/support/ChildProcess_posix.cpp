// Test child processes on POSIX: fork and exec, SIGKILL, waitpid with a polled deadline.
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A child still running here is killed and reaped by Wait(0), so neither a process nor a zombie
// outlives the object.
ChildProcess::~ChildProcess() {
    if (running) Wait(0);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile) {
    // Built before the fork, so the child allocates nothing between fork and execv. The pointers
    // lead into argv's strings, and execv needs the null at the end.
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
        // Reached only when execv failed. Start has returned true in the parent by then, so the
        // failure shows as exit code 127 from Wait. _exit skips the exit handlers and buffered
        // output copied from the parent.
        _exit(127);
    }
    handle = pid;
    running = true;
    return true;
}

// Leaves running set: the child must still be reaped by Wait, and until then its pid cannot pass
// to another process.
void ChildProcess::Kill() {
    if (running) kill(static_cast<pid_t>(handle), SIGKILL);
}

int ChildProcess::Wait(int timeoutMs) {
    if (!running) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // Asked before the deadline is looked at, so even Wait(0) returns the real exit code of a
        // child that has already ended.
        pid_t done = waitpid(static_cast<pid_t>(handle), &status, WNOHANG);
        if (done == static_cast<pid_t>(handle)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(static_cast<pid_t>(handle), SIGKILL);
            // This blocking wait reaps the killed child; SIGKILL cannot be caught, so it ends
            // soon.
            waitpid(static_cast<pid_t>(handle), &status, 0);
            running = false;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    running = false;
    // A child ended by a signal, as after Kill, has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetEnvironmentValue(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

namespace {

const char* const PLANTER = "moxplanter";

// The planter's ids, the user made when missing; false when there is none to be had.
bool PlanterIds(uid_t& uid, gid_t& gid) {
    const passwd* user = getpwnam(PLANTER);
    if (!user) {
        std::string make = std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + PLANTER +
                           " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return false;
        // Looked up again, as useradd gives back only success or failure, not the new ids.
        user = getpwnam(PLANTER);
    }
    if (!user) return false;
    uid = user->pw_uid;
    gid = user->pw_gid;
    return true;
}

}   // namespace

bool PlantAsOtherUser(const std::string& folder, const std::function<void()>& plant) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    uid_t uid = 0;
    gid_t gid = 0;
    // The check for root comes first, so useradd is not tried without the rights for it.
    if (geteuid() != 0 || !PlanterIds(uid, gid)) {
        plant();
        return false;
    }
    // The planter reaches the folder through the test's own, and owns only that one.
    for (fs::path p = fs::absolute(folder).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat info;
        // Others get only the right to pass through, not to list: mode 0700 becomes 0701.
        if (stat(p.c_str(), &info) == 0 && !(info.st_mode & S_IXOTH)) chmod(p.c_str(), info.st_mode | S_IXOTH);
    }
    if (chown(folder.c_str(), uid, gid) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
        // An exception must not leave this block, or the forked copy would go on running the
        // tests. Only what plant does outside its memory, such as writing files, reaches the
        // parent; changed variables are lost with the child.
        try {
            plant();
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
