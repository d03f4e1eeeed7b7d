// WorkerThread: every thread of the library, started, joined or left by the one who owns it.
#pragma once

#include "platform/ThreadMessages.h"

#include <functional>

// A thread made by the platform's thread service (CreateWorkerThread: CreateThread on Windows,
// pthreads elsewhere, never the compiler's std::thread), so each has its thread message queue,
// CurrentWorkerThread() answers its handle on it, and the mingw builds need no thread model of
// the compiler's runtime. The owner joins it, or leaves it when it may never end.
class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread();   // joins a thread still held: no code may run on after its owner is gone
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&& other) noexcept;

    // Runs body on a new thread; false when no thread could be had (body never runs). An
    // exception that leaves body ends the process, as it would from any thread.
    bool Start(std::function<void()> body);
    bool Held() const { return handle != nullptr; }
    // Whether body has returned; true for a thread not held.
    bool Done() const;
    // Waits for the end and lets the thread go; nothing when none is held.
    void Join();
    // For a thread that may never end (stuck in a call of the system): it runs on by itself and
    // the library's code stays loaded for it until the process ends.
    void Leave();
    // For PostWorkerMessage and for telling reports of this worker from others'; null when none.
    ThreadHandle Handle() const { return handle; }

private:
    ThreadHandle handle = nullptr;
};
