// Loopback sockets for the download tests, Winsock.
#include "tests/download/TestSockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {
// Loopback helpers over Winsock, with SOCKET handles carried as long long. Winsock has to be
// started before its first socket call; a static Wsa inside BoundSocket does that, so whatever
// opens a socket here goes through BoundSocket first. Waits with a time limit use select. The
// stalling server's thread alone touches the held connections until the destructor has set stop
// and joined it.
struct Wsa {
    Wsa() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
};
SOCKET BoundSocket(int& port) {
    // Constructed on the first call only, even if several threads arrive at once.
    static Wsa wsa;
    SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}
}   // namespace

int ClosedLoopbackPort() {
    int port = 0;
    closesocket(BoundSocket(port));
    return port;
}

SilentListener::SilentListener() {
    SOCKET fd = BoundSocket(port);
    listen(fd, 0);
    sockets[count++] = static_cast<long long>(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    for (int i = 0; i < 4; ++i) {
        SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
        u_long on = 1;
        // In blocking mode the connect below could hold up the constructor once the queue is full.
        ioctlsocket(c, FIONBIO, &on);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        sockets[count++] = static_cast<long long>(c);
    }
    Sleep(100);
}

SilentListener::~SilentListener() {
    for (int i = 0; i < count; ++i) closesocket(static_cast<SOCKET>(sockets[i]));
}

StallingServer::StallingServer() {
    SOCKET fd = BoundSocket(port);
    listen(fd, 8);
    listener = static_cast<long long>(fd);
    thread = std::thread([this] { Serve(); });
}

void StallingServer::Serve() {
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789";
    SOCKET fd = static_cast<SOCKET>(listener);
    while (!stop) {
        // select overwrites the set it is given, so each round builds a new one.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(fd, &ready);
        timeval wait{0, 50 * 1000};
        if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
        SOCKET c = accept(fd, nullptr, nullptr);
        if (c == INVALID_SOCKET) continue;
        char request[4096];
        recv(c, request, sizeof request, 0);
        send(c, answer, sizeof answer - 1, 0);
        held.push_back(static_cast<long long>(c));
    }
}

StallingServer::~StallingServer() {
    stop = true;
    thread.join();
    for (long long c : held) closesocket(static_cast<SOCKET>(c));
    closesocket(static_cast<SOCKET>(listener));
}

long long ListenLoopback(int& port) {
    SOCKET fd = BoundSocket(port);
    listen(fd, 16);
    return static_cast<long long>(fd);
}

long long AcceptWithin(long long listener, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(listener), &set);
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &wait) <= 0) return -1;
    SOCKET c = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    // INVALID_SOCKET is an unsigned value; in a 32-bit build a plain cast would give 4294967295
    // instead of -1.
    return c == INVALID_SOCKET ? -1 : static_cast<long long>(c);
}

int ReceiveSome(long long socket, char* data, int size) { return recv(static_cast<SOCKET>(socket), data, size, 0); }

bool SendAll(long long socket, const char* data, size_t size) {
    while (size > 0) {
        // send takes an int length, so the data goes out in pieces of at most 65536 bytes: 150000
        // bytes need at least three calls. Advancing by put also covers a piece taken only in
        // part.
        int put = send(static_cast<SOCKET>(socket), data, static_cast<int>(size > 65536 ? 65536 : size), 0);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

long long ConnectLoopback(int port) {
    int ignored = 0;
    // A test may connect before any other helper has run, and socket would then fail; the port
    // reported here is not used.
    closesocket(BoundSocket(ignored));   // Winsock started
    SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(fd);
        return -1;
    }
    return static_cast<long long>(fd);
}

void CloseSocket(long long socket) {
    // Ends both directions of the connection before the handle is given up.
    shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    closesocket(static_cast<SOCKET>(socket));
}
