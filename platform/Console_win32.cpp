// Secret input on Windows: the console's echo is off while the line is typed.
#include "platform/Console.h"

#include <windows.h>

#include <cstdio>
#include <iostream>

bool ReadSecretLine(const std::string& prompt, std::string& line) {
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool console = GetConsoleMode(input, &saved) != 0;
    if (console) SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (console) {
        SetConsoleMode(input, saved);
        std::fputc('\n', stderr);
    }
    if (read && !line.empty() && line.back() == '\r') line.pop_back();
    return read;
}
