// Secret input on POSIX: the terminal's echo is off while the line is typed.
#include "platform/Console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

// Prompts on standard error, reads one line from std::cin and puts the saved terminal settings
// back whether or not the read succeeded. Input that is not a terminal skips the echo steps.
bool ReadSecretLine(const std::string& prompt, std::string& line) {
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // With echo off the typed line end does not show, so it is written here.
        std::fputc('\n', stderr);
    }
    if (read && !line.empty() && line.back() == '\r') line.pop_back();
    return read;
}
