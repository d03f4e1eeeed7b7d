// POSIX reachability test: a non-blocking connect watched with poll in short slices.
#include "platform/Probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// The longest single wait, and so roughly how long a stop request can go unnoticed while
// connecting.
constexpr int kSliceMs = 20;

// Clamped at 0, because a negative timeout would make poll wait without limit.
int MsLeft(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// 1 connected, 0 refused or failed, -1 gave up (time or stop).
int TryAddress(const addrinfo* a, Clock::time_point until, bool (*stop)()) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) return 0;
    int outcome = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        outcome = 1;
    } else if (errno == EINPROGRESS) {
        // Stop and deadline are looked at before each wait; a slice that ends with nothing ready
        // (n is 0) comes round again.
        for (;;) {
            if (stop && stop()) {
                outcome = -1;
                break;
            }
            int left = MsLeft(until);
            if (left == 0) {
                outcome = -1;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            int n = poll(&p, 1, left < kSliceMs ? left : kSliceMs);
            // A signal only cuts the slice short; any other poll error leaves outcome 0, so the
            // caller tries the next address.
            if (n < 0 && errno != EINTR) break;
            if (n > 0) {
                int error = 0;
                socklen_t len = sizeof error;
                // A refused connection wakes poll as well, so only the socket's pending error
                // tells success from failure.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                outcome = error == 0 ? 1 : 0;
                break;
            }
        }
    }
    close(fd);
    return outcome;
}

}   // namespace

bool ConnectWithin(const std::string& host, int port, int limitMs, bool (*stop)()) {
    if (host.empty() || port <= 0 || port > 65535) return false;
    // Fixed before the name lookup, so the lookup's time counts and all addresses share one
    // deadline.
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(limitMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
    bool connected = false;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        int outcome = TryAddress(a, until, stop);
        // Only 0 moves on to the next address; -1 ends the search too, since time or stop applies
        // to all of them.
        if (outcome != 0) {
            connected = outcome == 1;
            break;
        }
    }
    freeaddrinfo(list);
    return connected;
}
