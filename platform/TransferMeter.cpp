// TransferMeter: the limit, announced-length and stall checks that both platforms' transfers apply.
#include "platform/TransferMeter.h"

TransferMeter::TransferMeter(const TransferBounds& bounds) : bounds(bounds), windowStart(Clock::now()) {}

bool TransferMeter::Announce(int64_t length) {
    if (length < 0) return true;
    announced = length;
    return static_cast<uint64_t>(length) <= bounds.maxBytes;
}

bool TransferMeter::Update(uint64_t done) {
    if (done > bounds.maxBytes) return false;
    if (announced >= 0 && done > static_cast<uint64_t>(announced)) return false;
    // A window starts again whenever enough arrived; one that runs out first is a stall.
    Clock::time_point now = Clock::now();
    if (done >= windowBytes + bounds.stallBytes) {
        windowBytes = done;
        windowStart = now;
        return true;
    }
    return now - windowStart < std::chrono::seconds(bounds.stallSeconds);
}

bool TransferMeter::Complete(uint64_t done) const {
    return done <= bounds.maxBytes && (announced < 0 || done == static_cast<uint64_t>(announced));
}
