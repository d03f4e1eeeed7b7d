// Windows reachability test: a Winsock non-blocking connect watched with select in short slices.
#include "platform/Probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace {

// The longest single wait in select; stop and the time limit are checked again between waits.
constexpr DWORD kSliceMs = 20;

// 1 connected, 0 refused or failed, -1 gave up (time or stop).
int TryAddress(const addrinfo* a, DWORD startTick, DWORD limitMs, bool (*stop)()) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) return 0;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int outcome = 0;
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
        // A connect that finishes at once needs no waiting; WSAEWOULDBLOCK below means it is still
        // under way.
        outcome = 1;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        for (;;) {
            if (stop && stop()) {
                outcome = -1;
                break;
            }
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 gives 32 ms.
            DWORD spent = GetTickCount() - startTick;
            if (spent >= limitMs) {
                outcome = -1;
                break;
            }
            // Cannot wrap below zero, as spent is less than limitMs here.
            DWORD left = limitMs - spent;
            DWORD slice = left < kSliceMs ? left : kSliceMs;
            fd_set writable, failed;
            // select overwrites both sets with its result, so they are filled anew each round.
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            // In microseconds: a full slice is 20000, well under the one second that belongs in
            // the first field.
            timeval tv{0, static_cast<long>(slice * 1000)};
            // Winsock ignores the first argument. It reports a failed connect in the except set,
            // not as writable, so both sets are watched.
            int n = select(0, nullptr, &writable, &failed, &tv);
            if (n == SOCKET_ERROR) break;
            if (n > 0) {
                outcome = FD_ISSET(s, &writable) && !FD_ISSET(s, &failed) ? 1 : 0;
                break;
            }
        }
    }
    closesocket(s);
    return outcome;
}

}   // namespace

bool ConnectWithin(const std::string& host, int port, int limitMs, bool (*stop)()) {
    if (host.empty() || port <= 0 || port > 65535) return false;
    // Taken before the lookup, so startup, lookup and every address draw on the same limit.
    DWORD startTick = GetTickCount();
    // Winsock keeps per-process state; each test takes and drops its own reference.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    bool connected = false;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) == 0) {
        for (const addrinfo* a = list; a; a = a->ai_next) {
            int outcome = TryAddress(a, startTick, static_cast<DWORD>(limitMs), stop);
            // Connected or gave up ends the search; only a failed address leads to the next.
            if (outcome != 0) {
                connected = outcome == 1;
                break;
            }
        }
        freeaddrinfo(list);
    }
    // Reached whether or not the lookup worked, to balance the WSAStartup above; it comes after
    // the sockets are closed and the list is freed.
    WSACleanup();
    return connected;
}
