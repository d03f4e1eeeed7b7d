// Keys and mouse clicks as a user gives them to a real Win32 window, for the tests that drive one.
#pragma once

#include <windows.h>

// Posts a key press to the control that has the focus in the window's thread (else the window).
inline void PostKeyToFocus(HWND window, WPARAM key) {
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HWND target = GetGUIThreadInfo(thread, &gui) && gui.hwndFocus ? gui.hwndFocus : window;
    PostMessageA(target, WM_KEYDOWN, key, 1);
    PostMessageA(target, WM_KEYUP, key, 0xC0000001);
}

// Moves the pointer to a screen point and clicks the left button there. The move goes into the
// same input stream as the click, so the click cannot land where the pointer was before.
inline void LeftClickAt(POINT screen) {
    SetCursorPos(screen.x, screen.y);
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT move = {};
    move.type = INPUT_MOUSE;
    move.mi.dx = width > 1 ? MulDiv(screen.x, 65535, width - 1) : 0;
    move.mi.dy = height > 1 ? MulDiv(screen.y, 65535, height - 1) : 0;
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &move, sizeof(INPUT));
    for (int i = 0; i < 50; ++i) {
        POINT at;
        if (GetCursorPos(&at) && at.x == screen.x && at.y == screen.y) break;
        Sleep(10);
    }
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
}

// Presses and releases a key as the keyboard would: it goes to the focused window of the
// foreground thread, through the dialog manager like any typed key.
inline void TypeKey(WORD key) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = key;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
}
