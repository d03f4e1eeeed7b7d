// Windows thread messages: hidden notify windows, SendMessageA, thread messages and the message pump.
#include "platform/MessagePump.h"
#include "platform/ThreadMessages.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

const char kNotifyClass[] = "MoxDownloadNotify";

struct NotifyEntry {
    NotifyProc proc;
    void* context;
    bool created = false;   // a window that fails to be created is cleaned up by its creator alone
};

std::mutex classLock;
int liveWindows = 0;   // the class is unregistered with the last window, so an unloaded copy leaves none

thread_local int dispatched = 0;

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

LRESULT CALLBACK NotifyWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    auto* entry = reinterpret_cast<NotifyEntry*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        if (entry && !entry->created) {
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            return 0;
        }
        if (entry) {
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            entry->proc(entry->context, NOTIFY_DESTROYED, nullptr);
            delete entry;
            std::lock_guard<std::mutex> g(classLock);
            if (--liveWindows == 0) UnregisterClassA(kNotifyClass, ThisModule());
        }
        return 0;
    }
    if (entry && message >= WM_USER && message < 0x8000) {
        ++dispatched;
        return entry->proc(entry->context, message, reinterpret_cast<void*>(lParam));
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

struct WorkerStart {
    WorkerProc proc;
    void* argument;
    HANDLE thread;
    HANDLE queueReady;
};

// Filled before the worker is resumed, so the worker knows its own handle.
thread_local HANDLE currentWorker = nullptr;

DWORD WINAPI WorkerMain(LPVOID p) {
    auto* start = static_cast<WorkerStart*>(p);
    WorkerProc proc = start->proc;
    void* argument = start->argument;
    currentWorker = start->thread;
    // A thread gets its message queue with its first message call; thread messages posted
    // before that would be lost.
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(start->queueReady);   // start is freed by the resuming thread from here on
    proc(argument);
    return 0;
}

// Start records of created workers, until they are resumed.
std::mutex startsLock;
std::vector<WorkerStart*>& PendingStarts() {
    static auto* starts = new std::vector<WorkerStart*>();
    return *starts;
}

void KeepStart(WorkerStart* start) {
    std::lock_guard<std::mutex> g(startsLock);
    PendingStarts().push_back(start);
}

WorkerStart* TakeStart(HANDLE thread) {
    std::lock_guard<std::mutex> g(startsLock);
    auto& starts = PendingStarts();
    for (auto it = starts.begin(); it != starts.end(); ++it)
        if ((*it)->thread == thread) {
            WorkerStart* s = *it;
            starts.erase(it);
            return s;
        }
    return nullptr;
}

}   // namespace

NotifyHandle CreateNotifyObject(NotifyProc proc, void* context) {
    HINSTANCE module = ThisModule();
    {
        std::lock_guard<std::mutex> g(classLock);
        if (liveWindows == 0) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = NotifyWndProc;
            wc.hInstance = module;
            wc.lpszClassName = kNotifyClass;
            RegisterClassA(&wc);   // fails harmlessly when it is registered already
        }
        ++liveWindows;
    }
    auto* entry = new NotifyEntry{proc, context, false};
    // Never shown: no visible style, a 3 by 3 rectangle below the desktop.
    HWND hwnd = CreateWindowExA(0, kNotifyClass, "Kill", 0, 0, 0, 3, 3, GetDesktopWindow(), nullptr, module, entry);
    if (!hwnd) {
        delete entry;
        std::lock_guard<std::mutex> g(classLock);
        if (--liveWindows == 0) UnregisterClassA(kNotifyClass, module);
        return nullptr;
    }
    entry->created = true;
    return hwnd;
}

intptr_t SendNotify(NotifyHandle target, unsigned message, void* data) {
    return SendMessageA(static_cast<HWND>(target), message, 0, reinterpret_cast<LPARAM>(data));
}

bool PostNotifyClose(NotifyHandle target) { return PostMessageA(static_cast<HWND>(target), WM_CLOSE, 0, 0) != 0; }

bool PumpMessages(int timeoutMs) {
    int before = dispatched;
    bool any = false;
    for (int round = 0;; ++round) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (any || dispatched != before || timeoutMs == 0 || round > 0) return any || dispatched != before;
        MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
}

int MessageWakeHandle() { return -1; }

ThreadHandle CreateWorkerThread(WorkerProc proc, void* argument) {
    auto* start = new WorkerStart{proc, argument, nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    if (!start->queueReady) {
        delete start;
        return nullptr;
    }
    start->thread = CreateThread(nullptr, 0, WorkerMain, start, CREATE_SUSPENDED, nullptr);
    if (!start->thread) {
        CloseHandle(start->queueReady);
        delete start;
        return nullptr;
    }
    KeepStart(start);
    return start->thread;
}

void ResumeWorkerThread(ThreadHandle thread) {
    WorkerStart* start = TakeStart(thread);
    ResumeThread(static_cast<HANDLE>(thread));
    if (!start) return;
    // The worker signals once its queue exists; the wait keeps a cancel posted right after
    // Start from being lost. The start record is the worker's until then.
    if (WaitForSingleObject(start->queueReady, 10000) == WAIT_OBJECT_0) {
        CloseHandle(start->queueReady);
        delete start;
    }
}

ThreadHandle CurrentWorkerThread() { return currentWorker; }

bool PostWorkerMessage(ThreadHandle thread, unsigned message) {
    return PostThreadMessageA(GetThreadId(static_cast<HANDLE>(thread)), message, 0, 0) != 0;
}

bool PeekWorkerMessage(unsigned message) {
    MSG msg;
    return PeekMessageA(&msg, nullptr, message, message, PM_NOREMOVE | PM_NOYIELD) != 0;
}

bool IsWorkerThreadDone(ThreadHandle thread) {
    return WaitForSingleObject(static_cast<HANDLE>(thread), 0) == WAIT_OBJECT_0;
}

void ReleaseWorkerThread(ThreadHandle thread) { CloseHandle(static_cast<HANDLE>(thread)); }

void JoinWorkerThread(ThreadHandle thread) {
    WaitForSingleObject(static_cast<HANDLE>(thread), INFINITE);
    CloseHandle(static_cast<HANDLE>(thread));
}

void DetachWorkerThread(ThreadHandle thread) { CloseHandle(static_cast<HANDLE>(thread)); }

void KeepCodeLoaded() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&KeepCodeLoaded), &module);
}
