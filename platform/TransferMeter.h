// TransferMeter: the bounds of one transfer (a byte limit, the announced length, the stall rule), on every platform.
#pragma once

#include <chrono>
#include <cstdint>

// What a transfer may do before it is ended as failed.
struct TransferBounds {
    uint64_t maxBytes = UINT64_MAX;   // more than this and the transfer fails
    uint64_t stallBytes = 1024;   // at least this much must arrive ...
    int stallSeconds = 30;   // ... in every window of this many seconds
};

class TransferMeter {
public:
    explicit TransferMeter(const TransferBounds& bounds);

    // The length the server announced; false when it lies past the limit.
    bool Announce(int64_t length);
    // done bytes have arrived in all; false when that passes the limit or the announced length,
    // or the transfer stalled.
    bool Update(uint64_t done);
    // Whether a transfer that ended with done bytes is whole: the announced length, when there was one.
    bool Complete(uint64_t done) const;

    const TransferBounds& Bounds() const { return bounds; }

private:
    using Clock = std::chrono::steady_clock;
    TransferBounds bounds;
    int64_t announced = -1;
    uint64_t windowBytes = 0;   // the count when the current window began
    Clock::time_point windowStart;
};
