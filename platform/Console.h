// Reading a secret (a password) from standard input, without echo when it is a terminal.
#pragma once

#include <string>

// Shows the prompt on standard error and reads one line (without its line end). False at the
// end of the input.
bool ReadSecretLine(const std::string& prompt, std::string& line);
