// Running the calling thread's message loop until a condition holds, for front ends without a UI loop and tests.
#pragma once

#include <functional>

// Dispatches the calling thread's messages until done() holds (checked after every dispatch)
// or timeoutMs passed (-1: no limit). True when done() held.
bool PumpMessagesUntil(const std::function<bool()>& done, int timeoutMs);
