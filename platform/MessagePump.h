// Dispatching what other threads sent or posted to objects owned by the calling thread.
#pragma once

// Dispatches every waiting report, waiting at most timeoutMs (0: do not wait, -1: no limit)
// for the first; true when anything was dispatched.
bool PumpMessages(int timeoutMs);
// POSIX: a descriptor that is readable while the calling thread has reports waiting, so a UI
// loop can watch it. Windows: -1 (the UI's own message loop dispatches).
int MessageWakeHandle();
