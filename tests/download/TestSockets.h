// Loopback sockets for the download tests: a port nobody listens on, and a listener that never accepts.
#pragma once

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
