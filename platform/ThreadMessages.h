// Worker threads, their thread message queues, and notify objects that other threads send reports to.
#pragma once

#include <cstdint>

// Identity of a worker thread: the thread's handle on Windows, our thread record on POSIX.
using ThreadHandle = void*;
// A notify object owned by the thread that created it: a hidden window on Windows, an entry of
// our own registry on POSIX. A handle of an object that is gone is refused, never dereferenced.
using NotifyHandle = void*;

// Passed to a notify object's procedure after its last message; the object is gone afterwards.
constexpr unsigned NOTIFY_DESTROYED = 0xFFFFu;

// Runs on the owner's thread for every message sent to the object, and once with NOTIFY_DESTROYED.
using NotifyProc = intptr_t (*)(void* context, unsigned message, void* data);

// Creates a notify object owned by the calling thread; null on failure.
NotifyHandle CreateNotifyObject(NotifyProc proc, void* context);
// Sends a message and waits until the owner's thread has handled it (at once when the caller
// owns it). Returns the procedure's answer, or 0 when the object or its thread is gone.
intptr_t SendNotify(NotifyHandle target, unsigned message, void* data);
// Posts a close request: the owner's thread destroys the object when it next dispatches.
bool PostNotifyClose(NotifyHandle target);

using WorkerProc = unsigned (*)(void* argument);
// Creates a worker thread that runs proc(argument) only after ResumeWorkerThread; null on failure.
ThreadHandle CreateWorkerThread(WorkerProc proc, void* argument);
// Lets the worker run; its message queue exists when this returns.
void ResumeWorkerThread(ThreadHandle thread);
// Handle of the calling worker thread (null on a thread not made by CreateWorkerThread).
ThreadHandle CurrentWorkerThread();
// Posts a thread message (no parameters) to a worker's queue.
bool PostWorkerMessage(ThreadHandle thread, unsigned message);
// Whether the message waits in the calling thread's queue; it is looked at, never removed.
bool PeekWorkerMessage(unsigned message);
bool IsWorkerThreadDone(ThreadHandle thread);
// Frees the handle of a worker that has ended.
void ReleaseWorkerThread(ThreadHandle thread);
// Waits until the worker has ended, then frees its handle.
void JoinWorkerThread(ThreadHandle thread);
// Frees the handle without waiting: the worker runs on by itself (call KeepCodeLoaded first).
void DetachWorkerThread(ThreadHandle thread);
// Keeps the module that holds this code loaded until the process ends: for a worker left
// running when its owner is gone, so that unloading the library cannot pull code from under it.
void KeepCodeLoaded();
