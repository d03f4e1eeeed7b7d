// Screenshots of real windows under Wine, written as PNG files for a person to look at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes what the screen shows inside `window` (the whole screen when null) to `path` as PNG.
bool SaveScreenshot(HWND window, const std::string& path);

// A w x h picture that `paint` draws on a memory DC: the pixels top row first, 0x00RRGGBB each.
std::vector<uint32_t> PaintedPixels(int w, int h, const std::function<void(HDC)>& paint);

// What the screen shows inside `window` (the whole screen when null); w and h are set.
std::vector<uint32_t> ScreenPixels(HWND window, int& w, int& h);
