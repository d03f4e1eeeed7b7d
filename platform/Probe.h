// Reachability test: whether a TCP connection to a host and port can be made within a time limit.
#pragma once

#include <string>

// True when a connection to host (a name or a numeric address) and port was made within
// limitMs milliseconds; gives up as soon as stop() answers true, which is asked every few ms.
bool ConnectWithin(const std::string& host, int port, int limitMs, bool (*stop)());
