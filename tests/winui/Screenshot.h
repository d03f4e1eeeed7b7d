// Screenshots of real windows under Wine, written as PNG files for a person to look at.
#pragma once

#include <windows.h>

#include <string>

// Writes what the screen shows inside `window` (the whole screen when null) to `path` as PNG.
bool SaveScreenshot(HWND window, const std::string& path);
