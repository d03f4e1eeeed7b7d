// POSIX thread messages: a per-thread queue of our own with post, peek, send-and-wait and a wake descriptor.
#include "platform/MessagePump.h"
#include "platform/ThreadMessages.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Gives each thread a queue with two lists: sent messages, whose senders wait for an answer, and
// posted ones, which nobody waits for. A notify handle is an id in a process-wide map that leads
// to the owner's queue. SendNotify and PostNotifyClose put messages there, and PumpMessages on the
// owner's thread takes them out and runs the procedures through Deliver. Closing a queue when its
// thread ends releases the waiting senders and refuses later messages.
constexpr unsigned MSG_CLOSE = 0x0010;   // the close request, as WM_CLOSE

// Lives on the sender's stack, so it may be touched only under the queue's lock and not after done
// is set and the lock released.
struct SendState {
    bool done = false;
    intptr_t result = 0;
};

struct Message {
    uintptr_t target;   // 0: a thread message
    unsigned message;
    void* data;
    SendState* send;   // set for a sent message; its sender waits
};

struct ThreadQueue {
    std::mutex lock;
    std::condition_variable sendDone;
    std::deque<Message> sent;
    std::deque<Message> posted;
    bool closed = false;
    // True while the descriptor is readable: three messages queued before the owner pumps cost one
    // write.
    bool signalled = false;
    int wakeFd = -1;

    ThreadQueue() { wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~ThreadQueue() {
        if (wakeFd >= 0) close(wakeFd);
    }

    // Called with lock held, after something was queued.
    void Wake() {
        if (!signalled && wakeFd >= 0) {
            uint64_t one = 1;
            ssize_t n = write(wakeFd, &one, sizeof one);
            (void)n;
            signalled = true;
        }
    }
    // Called with lock held, once both lists are empty.
    void Unwake() {
        if (signalled && wakeFd >= 0) {
            uint64_t value;
            ssize_t n = read(wakeFd, &value, sizeof value);
            (void)n;
            signalled = false;
        }
    }
    // The owner thread ended: pending senders are let go, posted messages are dropped.
    void Close() {
        std::lock_guard<std::mutex> g(lock);
        closed = true;
        // Everything in sent has a send state, as only SendNotify fills that list; these senders
        // return the initial result, 0.
        for (Message& m : sent) m.send->done = true;
        sent.clear();
        posted.clear();
        sendDone.notify_all();
    }
};

// Closes the queue of a thread not made here when that thread ends; WorkerMain closes and resets
// its own, leaving nothing to do.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (queue) queue->Close();
    }
};

thread_local QueueHolder currentQueue;

std::shared_ptr<ThreadQueue>& CurrentQueue() {
    if (!currentQueue.queue) currentQueue.queue = std::make_shared<ThreadQueue>();
    return currentQueue.queue;
}

struct NotifyEntry {
    // Weak, so that an entry left in the map does not keep the queue of an ended thread alive.
    std::weak_ptr<ThreadQueue> owner;
    NotifyProc proc;
    void* context;
};

std::mutex registryLock;
std::unordered_map<uintptr_t, NotifyEntry>& Registry() {
    // Never deleted, so threads still running while the process shuts down can use it.
    static auto* registry = new std::unordered_map<uintptr_t, NotifyEntry>();
    return *registry;
}
// Starts at 1 because target 0 marks a thread message. Ids are not reused, so an old handle finds
// no entry.
uintptr_t nextId = 1;

bool FindEntry(uintptr_t id, NotifyEntry& entry) {
    std::lock_guard<std::mutex> g(registryLock);
    auto it = Registry().find(id);
    if (it == Registry().end()) return false;
    // Copied out so that the procedure runs without registryLock and may itself create or send to
    // notify objects.
    entry = it->second;
    return true;
}

intptr_t Deliver(const Message& m) {
    NotifyEntry entry;
    // Looked up again because the object may have been closed while the message waited: of two
    // queued close requests, the second ends here and NOTIFY_DESTROYED comes once.
    if (!FindEntry(m.target, entry)) return 0;
    // Only a posted request closes; the same number sent through SendNotify reaches the procedure
    // as an ordinary message.
    if (m.message == MSG_CLOSE && !m.send) {
        {
            std::lock_guard<std::mutex> g(registryLock);
            Registry().erase(m.target);
        }
        entry.proc(entry.context, NOTIFY_DESTROYED, nullptr);
        return 0;
    }
    return entry.proc(entry.context, m.message, m.data);
}

struct WorkerRecord {
    pthread_t thread{};
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    WorkerProc proc = nullptr;
    void* argument = nullptr;
    std::mutex startLock;
    std::condition_variable startSignal;
    bool resumed = false;
    std::atomic<bool> done{false};
    // The worker and its handle's holder: whichever lets go last frees the record (a joined
    // worker's holder always does, after the join).
    std::atomic<int> holders{2};
};

thread_local WorkerRecord* currentWorker = nullptr;

void* WorkerMain(void* p) {
    auto* self = static_cast<WorkerRecord*>(p);
    {
        std::unique_lock<std::mutex> g(self->startLock);
        // The flag is tested before waiting, so a resume that came before this thread got here is
        // not lost.
        self->startSignal.wait(g, [self] { return self->resumed; });
    }
    currentWorker = self;
    // Takes the queue made with the record, which may already hold messages posted before the
    // worker was resumed.
    currentQueue.queue = self->queue;
    self->proc(self->argument);
    currentQueue.queue->Close();
    currentQueue.queue.reset();
    self->done.store(true, std::memory_order_release);
    if (self->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete self;   // detached
    return nullptr;
}

}   // namespace

NotifyHandle CreateNotifyObject(NotifyProc proc, void* context) {
    std::shared_ptr<ThreadQueue> owner = CurrentQueue();
    std::lock_guard<std::mutex> g(registryLock);
    uintptr_t id = nextId++;
    Registry()[id] = NotifyEntry{owner, proc, context};
    return reinterpret_cast<NotifyHandle>(id);
}

intptr_t SendNotify(NotifyHandle target, unsigned message, void* data) {
    uintptr_t id = reinterpret_cast<uintptr_t>(target);
    NotifyEntry entry;
    if (!FindEntry(id, entry)) return 0;
    std::shared_ptr<ThreadQueue> owner = entry.owner.lock();
    if (!owner) return 0;
    // The owner calls the procedure directly: waiting on its own queue would never end, since no
    // other thread empties it.
    if (owner == currentQueue.queue) return entry.proc(entry.context, message, data);
    SendState state;
    std::unique_lock<std::mutex> g(owner->lock);
    // Tested under the lock Close takes, so a message is either refused here or released by Close.
    if (owner->closed) return 0;
    owner->sent.push_back(Message{id, message, data, &state});
    owner->Wake();
    // All senders to this queue share the condition, so each wakes and checks its own state.
    owner->sendDone.wait(g, [&state] { return state.done; });
    return state.result;
}

bool PostNotifyClose(NotifyHandle target) {
    uintptr_t id = reinterpret_cast<uintptr_t>(target);
    NotifyEntry entry;
    if (!FindEntry(id, entry)) return false;
    std::shared_ptr<ThreadQueue> owner = entry.owner.lock();
    if (!owner) return false;
    std::lock_guard<std::mutex> g(owner->lock);
    if (owner->closed) return false;
    owner->posted.push_back(Message{id, MSG_CLOSE, nullptr, nullptr});
    owner->Wake();
    return true;
}

bool PumpMessages(int timeoutMs) {
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    bool any = false;
    // At most two rounds: with timeoutMs 50 and an empty queue, round 0 polls; a message after 20
    // ms lets round 1 deliver it and return true.
    for (int round = 0;; ++round) {
        // Sent messages first, as on Windows; each is taken alone so its sender is released
        // as soon as it has been handled.
        for (;;) {
            Message m;
            {
                std::lock_guard<std::mutex> g(queue->lock);
                if (!queue->sent.empty()) {
                    m = queue->sent.front();
                    queue->sent.pop_front();
                } else if (!queue->posted.empty()) {
                    m = queue->posted.front();
                    queue->posted.pop_front();
                } else {
                    // Done under the same lock as the emptiness test, so a message queued just
                    // afterwards signals again.
                    queue->Unwake();
                    break;
                }
            }
            any = true;
            if (m.target == 0) continue;   // thread messages have no one to go to here
            // Runs without the queue's lock, so the procedure may queue more messages for this
            // thread.
            intptr_t result = Deliver(m);
            if (m.send) {
                std::lock_guard<std::mutex> g(queue->lock);
                m.send->result = result;
                m.send->done = true;
                queue->sendDone.notify_all();
            }
        }
        if (any || timeoutMs == 0 || round > 0) return any;
        pollfd p{queue->wakeFd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs) <= 0) return false;
    }
}

// For waiting in a poll of the caller's own; the queue keeps ownership and does the reading, which
// must stay in step with signalled.
int MessageWakeHandle() { return CurrentQueue()->wakeFd; }

ThreadHandle CreateWorkerThread(WorkerProc proc, void* argument) {
    auto* worker = new WorkerRecord;
    worker->proc = proc;
    worker->argument = argument;
    // The thread starts at once but waits in WorkerMain until resumed.
    if (pthread_create(&worker->thread, nullptr, WorkerMain, worker) != 0) {
        delete worker;
        return nullptr;
    }
    return worker;
}

void ResumeWorkerThread(ThreadHandle thread) {
    auto* worker = static_cast<WorkerRecord*>(thread);
    std::lock_guard<std::mutex> g(worker->startLock);
    worker->resumed = true;
    worker->startSignal.notify_all();
}

ThreadHandle CurrentWorkerThread() { return currentWorker; }

bool PostWorkerMessage(ThreadHandle thread, unsigned message) {
    auto* worker = static_cast<WorkerRecord*>(thread);
    std::lock_guard<std::mutex> g(worker->queue->lock);
    if (worker->queue->closed) return false;
    worker->queue->posted.push_back(Message{0, message, nullptr, nullptr});
    worker->queue->Wake();
    return true;
}

// PumpMessages discards thread messages, so a worker must peek before it pumps to see one.
bool PeekWorkerMessage(unsigned message) {
    std::shared_ptr<ThreadQueue>& queue = CurrentQueue();
    std::lock_guard<std::mutex> g(queue->lock);
    for (const Message& m : queue->posted)
        if (m.target == 0 && m.message == message) return true;
    return false;
}

bool IsWorkerThreadDone(ThreadHandle thread) {
    // Pairs with the release store in WorkerMain: a caller that sees true also sees what the
    // worker's procedure wrote.
    return static_cast<WorkerRecord*>(thread)->done.load(std::memory_order_acquire);
}

void ReleaseWorkerThread(ThreadHandle thread) {
    auto* worker = static_cast<WorkerRecord*>(thread);
    // Waits if the worker still runs, and without end if it was never resumed. Afterwards the
    // worker has already lowered holders from 2 to 1, so the delete here is the only one.
    pthread_join(worker->thread, nullptr);
    delete worker;
}

void JoinWorkerThread(ThreadHandle thread) { ReleaseWorkerThread(thread); }

void DetachWorkerThread(ThreadHandle thread) {
    auto* worker = static_cast<WorkerRecord*>(thread);
    pthread_detach(worker->thread);
    // Detached while running, holders goes from 2 to 1 and the worker deletes the record when it
    // ends.
    if (worker->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete worker;   // it has ended
}

void KeepCodeLoaded() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&KeepCodeLoaded), &info) || !info.dli_fname) return;
    // Opened once more and never closed, with the flag that keeps it through every dlclose.
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}
