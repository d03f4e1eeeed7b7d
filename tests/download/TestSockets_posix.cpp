// Loopback sockets for the download tests, POSIX.
#include "tests/download/TestSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int BoundSocket(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, which asks the kernel for a free port; getsockname then reads
    // back the one chosen.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}
}   // namespace

int ClosedLoopbackPort() {
    int port = 0;
    close(BoundSocket(port));
    return port;
}

SilentListener::SilentListener() {
    int fd = BoundSocket(port);
    listen(fd, 0);
    sockets[count++] = fd;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Fill the accept queue; the kernel then drops further connection requests.
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a blocking connect would hang this constructor once the queue is
        // full.
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        sockets[count++] = c;
    }
    // Gives the handshakes time to settle, so that the queue is full before a test connects.
    usleep(100 * 1000);
}

SilentListener::~SilentListener() {
    for (int i = 0; i < count; ++i) close(static_cast<int>(sockets[i]));
}

StallingServer::StallingServer() {
    int fd = BoundSocket(port);
    listen(fd, 8);
    listener = fd;
    // Started last, since Serve reads listener as soon as it runs.
    thread = std::thread([this] { Serve(); });
}

void StallingServer::Serve() {
    static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n0123456789";
    while (!stop) {
        pollfd p{static_cast<int>(listener), POLLIN, 0};
        // The 50 ms limit brings the loop back to stop even when nobody connects; an endless wait
        // would leave the destructor stuck in join.
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(static_cast<int>(listener), nullptr, nullptr);
        if (c < 0) continue;
        char request[4096];
        recv(c, request, sizeof request, 0);
        send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        held.push_back(c);
    }
}

StallingServer::~StallingServer() {
    // held has no lock, so it may be read here only after the join.
    stop = true;
    thread.join();
    for (long long c : held) close(static_cast<int>(c));
    close(static_cast<int>(listener));
}

long long ListenLoopback(int& port) {
    int fd = BoundSocket(port);
    listen(fd, 16);
    return fd;
}

long long AcceptWithin(long long listener, int ms) {
    pollfd p{static_cast<int>(listener), POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    int c = accept(static_cast<int>(listener), nullptr, nullptr);
    return c < 0 ? -1 : c;
}

int ReceiveSome(long long socket, char* data, int size) {
    return static_cast<int>(recv(static_cast<int>(socket), data, static_cast<size_t>(size), 0));
}

bool SendAll(long long socket, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error return instead of a SIGPIPE that would end the process.
        ssize_t put = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

void CloseSocket(long long socket) { close(static_cast<int>(socket)); }

long long ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
