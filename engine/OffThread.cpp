// RunOffThread: a worker for one slow step, its message boxes carried to the calling thread.
#include "engine/OffThread.h"

#include "platform/MessageBox.h"
#include "platform/MessageBoxDefault.h"
#include "platform/ThreadMessages.h"
#include "platform/WorkerThread.h"

#include <atomic>
#include <exception>
#include <string>

namespace {

enum { MSG_OFFTHREAD_BOX = 0x0810, MSG_OFFTHREAD_DONE = 0x0811 };

struct BoxRequest {
    const std::string& text;
    const std::string& caption;
    MessageBoxButtons buttons;
    MessageBoxIcon icon;
    MessageBoxAnswer answer;
};

struct Job {
    const std::function<void()>* work;
    NotifyHandle notify = nullptr;
    IMessageBoxHandler* boxes = nullptr;   // the calling thread's handler; null: the platform's box
    std::exception_ptr failure;
    std::atomic<bool> done{false};
};

// On the worker: each box goes to the calling thread, which shows it and sends the answer back.
class RelayedBoxes : public IMessageBoxHandler {
public:
    explicit RelayedBoxes(NotifyHandle to) : to(to) {}
    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                  MessageBoxIcon icon) override {
        BoxRequest request{text, caption, buttons, icon, buttons == MB_BUTTONS_YESNO ? MB_ANSWER_NO : MB_ANSWER_OK};
        SendNotify(to, MSG_OFFTHREAD_BOX, &request);
        return request.answer;
    }

private:
    NotifyHandle to;
};

// The worker's own ShowMessageBox logs the box; this shows it without logging it twice.
intptr_t JobProc(void* context, unsigned message, void* data) {
    auto* job = static_cast<Job*>(context);
    if (message != MSG_OFFTHREAD_BOX || !job) return 0;
    auto* request = static_cast<BoxRequest*>(data);
    request->answer =
            job->boxes ? job->boxes->OnMessageBox(request->text, request->caption, request->buttons, request->icon)
                       : DefaultMessageBox(false, request->text, request->caption, request->buttons, request->icon);
    return 1;
}

void WorkerMain(Job* job) {
    RelayedBoxes relay(job->notify);
    SetMessageBoxHandler(&relay);
    try {
        (*job->work)();
    } catch (...) {
        job->failure = std::current_exception();
    }
    SetMessageBoxHandler(nullptr);
    job->done.store(true, std::memory_order_release);
    // Wakes the calling thread's wait at once rather than at its next turn.
    SendNotify(job->notify, MSG_OFFTHREAD_DONE, nullptr);
}

}   // namespace

void RunOffThread(const std::function<void()>& work, const std::function<void(int timeoutMs)>& turn) {
    Job job;
    job.work = &work;
    job.boxes = SetMessageBoxHandler(nullptr);
    SetMessageBoxHandler(job.boxes);
    // Closed only once the worker has ended, so nothing is sent to it after the job is gone;
    // its procedure reads the job for the worker's boxes alone.
    job.notify = CreateNotifyObject(JobProc, &job);
    WorkerThread thread;
    if (!job.notify || !thread.Start([&job] { WorkerMain(&job); })) {
        if (job.notify) PostNotifyClose(job.notify);
        work();
        return;
    }
    while (!job.done.load(std::memory_order_acquire)) turn(50);
    while (!thread.Done()) turn(1);
    thread.Join();
    PostNotifyClose(job.notify);
    if (job.failure) std::rethrow_exception(job.failure);
}
