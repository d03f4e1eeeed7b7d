// Loopback sockets for the download tests: a port nobody listens on, a listener that never accepts, a server that stalls.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

// A loopback port that refuses connections (bound once, then closed).
int ClosedLoopbackPort();

// Listens on loopback with its accept queue filled, so that a further connect is never
// answered and waits until its caller gives up.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    int Port() const { return port; }
private:
    long long sockets[8];
    int count = 0;
    int port = 0;
};

// Answers every request with a Content-Length of a million, ten bytes of it, and then nothing,
// keeping the connection open until it is destroyed.
class StallingServer {
public:
    StallingServer();
    ~StallingServer();
    int Port() const { return port; }
private:
    void Serve();
    long long listener = -1;
    std::vector<long long> held;
    std::atomic<bool> stop{false};
    std::thread thread;
    int port = 0;
};

// The few socket calls a test server of its own needs, on either platform; sockets are numbers.
long long ListenLoopback(int& port);
// An accepted connection within ms milliseconds, -1 when none came.
long long AcceptWithin(long long listener, int ms);
// Up to size bytes; 0 when the peer closed, -1 on an error.
int ReceiveSome(long long socket, char* data, int size);
bool SendAll(long long socket, const char* data, size_t size);
void CloseSocket(long long socket);
// A connection to a loopback port; -1 when refused.
long long ConnectLoopback(int port);
