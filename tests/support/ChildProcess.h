// A program started by a test, with its output in a file, that can be waited for or killed.
#pragma once

#include <functional>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments; standard output and error go to outputFile.
    bool Start(const std::vector<std::string>& argv, const std::string& outputFile);
    // Ends it at once, as kill -9 or taskkill /F would.
    void Kill();
    // Its exit code; -1 when it was killed or did not end within timeoutMs (it is killed then).
    int Wait(int timeoutMs);

private:
    long long handle = 0;   // the pid, or the process handle
    bool running = false;
};

// Sets a value in this process's environment, which the programs it starts inherit.
void SetEnvironmentValue(const std::string& name, const std::string& value);

// Makes folder (and its parents) and runs plant with the rights of a second, unprivileged user
// who owns the folder, as someone who may write the download folder but nothing else would:
// when this process runs as root on a system that has users, a system user made on first use;
// otherwise this process itself. True when it was another user.
bool PlantAsOtherUser(const std::string& folder, const std::function<void()>& plant);
