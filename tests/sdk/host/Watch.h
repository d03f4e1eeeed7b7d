/* Counts the windows a call shows on this thread: any window activated or created visible. */
#ifndef SDK_HOST_WATCH_H
#define SDK_HOST_WATCH_H

#ifdef _WIN32
#include <windows.h>

static int watchShown = 0;

static LRESULT CALLBACK WatchWindows(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) ++watchShown;
    if (code == HCBT_CREATEWND && (((CBT_CREATEWNDA*)lParam)->lpcs->style & WS_VISIBLE)) ++watchShown;
    return CallNextHookEx(NULL, code, wParam, lParam);
}

static HHOOK WatchStart(void) { return SetWindowsHookExA(WH_CBT, WatchWindows, NULL, GetCurrentThreadId()); }
static int WatchEnd(HHOOK hook) {
    UnhookWindowsHookEx(hook);
    return watchShown;
}
#else
typedef int HHOOK;
static HHOOK WatchStart(void) { return 0; }
static int WatchEnd(HHOOK hook) {
    (void)hook;
    return 0;
}
#endif

#endif
