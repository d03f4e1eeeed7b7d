// Terminal checks on POSIX: isatty on the standard descriptors.
#include "tools/updater/Terminal.h"

#include <unistd.h>

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
bool OutputIsTerminal(bool errorStream) { return isatty(errorStream ? STDERR_FILENO : STDOUT_FILENO) != 0; }

// Terminals take the bytes as they are.
void ShowUtf8OnTerminal() {}
