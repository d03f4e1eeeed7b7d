// WorkerThread over the platform's thread service.
#include "platform/WorkerThread.h"

#include <exception>
#include <utility>

namespace {

// The body is the thread's own: it is destroyed on the thread when it returns, so a thread
// that is left needs no one to free it.
unsigned RunBody(void* argument) {
    auto* body = static_cast<std::function<void()>*>(argument);
    try {
        (*body)();
    } catch (...) {
        // Never through the system's thread start: there it would be undefined.
        std::terminate();
    }
    delete body;
    return 0;
}

}   // namespace

WorkerThread::~WorkerThread() { Join(); }

WorkerThread::WorkerThread(WorkerThread&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        Join();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

bool WorkerThread::Start(std::function<void()> body) {
    Join();
    auto* own = new std::function<void()>(std::move(body));
    handle = CreateWorkerThread(&RunBody, own);
    if (!handle) {
        delete own;
        return false;
    }
    ResumeWorkerThread(handle);
    return true;
}

bool WorkerThread::Done() const { return !handle || IsWorkerThreadDone(handle); }

void WorkerThread::Join() {
    if (handle) JoinWorkerThread(std::exchange(handle, nullptr));
}

void WorkerThread::Leave() {
    if (!handle) return;
    KeepCodeLoaded();
    DetachWorkerThread(std::exchange(handle, nullptr));
}
