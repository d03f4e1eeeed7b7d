// The message loop that runs until a condition holds.
#include "download/DownloadWait.h"

#include "platform/MessagePump.h"

#include <chrono>

bool PumpMessagesUntil(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (!done()) {
        // Waits are cut into slices of at most 50 ms, so done() is asked again even when its
        // condition changes without a message.
        int wait = 50;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            // With timeoutMs 0 this returns before anything is dispatched.
            if (left <= 0) return done();
            if (left < wait) wait = static_cast<int>(left);
        }
        PumpMessages(wait);
    }
    return true;
}
