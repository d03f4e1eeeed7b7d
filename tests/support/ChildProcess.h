// A program started by a test, with its output in a file, that can be waited for or killed.
#pragma once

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
