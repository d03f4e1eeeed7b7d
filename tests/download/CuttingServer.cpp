// A loopback HTTP server for resume tests.
#include "tests/download/CuttingServer.h"

#include "tests/download/TestSockets.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

// The value of a request header (any case), empty when it is not there.
std::string Header(const std::string& head, const std::string& name) {
    // The search runs on a lowercase copy, so name must be given in lowercase; the value is cut
    // from head itself, so an ETag keeps its case.
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break ties the match to the start of a line: "range" is not found inside
    // "If-Range:".
    std::string key = "\r\n" + name + ":";
    size_t at = lower.find(key);
    if (at == std::string::npos) return std::string();
    at += key.size();
    size_t end = head.find("\r\n", at);
    std::string value = head.substr(at, end - at);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

}   // namespace

// The listener and port are set before the thread starts, so Serve can use them and Url is valid
// once construction ends.
CuttingServer::CuttingServer() {
    listener = ListenLoopback(port);
    thread = std::thread([this] { Serve(); });
}

// Serve uses the listener until it returns, so the order is stop, join, close.
CuttingServer::~CuttingServer() {
    stop = true;
    thread.join();
    CloseSocket(listener);
}

// Answer ignores the path, so every name yields the same file.
std::string CuttingServer::Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + name;
}

void CuttingServer::SetFile(const std::string& b, const std::string& e) {
    std::lock_guard<std::mutex> hold(lock);
    bytes = b;
    etag = e;
}

// Replaces cuts not yet used. With {100, 200} the next answer stops after 100 body bytes, the one
// after it after 200, and later ones run whole.
void CuttingServer::CutAfter(std::vector<uint64_t> counts) {
    std::lock_guard<std::mutex> hold(lock);
    cuts.assign(counts.begin(), counts.end());
}

// With answers = 1 the next answer still serves the old file and the one after it the new; 0
// changes the very next answer.
void CuttingServer::ChangeAfter(int answers, const std::string& b, const std::string& e) {
    std::lock_guard<std::mutex> hold(lock);
    changeIn = answers;
    nextBytes = b;
    nextEtag = e;
}

void CuttingServer::RefuseRanges(bool refuse) {
    std::lock_guard<std::mutex> hold(lock);
    refuseRanges = refuse;
}

void CuttingServer::IgnoreRanges(bool ignore) {
    std::lock_guard<std::mutex> hold(lock);
    ignoreRanges = ignore;
}

void CuttingServer::IgnoreIfRange(bool ignore) {
    std::lock_guard<std::mutex> hold(lock);
    ignoreIfRange = ignore;
}

void CuttingServer::Throttle(uint64_t bytesPerSecond) {
    std::lock_guard<std::mutex> hold(lock);
    rate = bytesPerSecond;
}

std::vector<std::string> CuttingServer::Requests() {
    std::lock_guard<std::mutex> hold(lock);
    return requests;
}

// Handles one connection at a time and one request on each; the 50 ms accept limit lets an idle
// server notice stop.
void CuttingServer::Serve() {
    while (!stop) {
        long long connection = AcceptWithin(listener, 50);
        if (connection < 0) continue;
        std::string head;
        char block[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int got = ReceiveSome(connection, block, sizeof block);
            if (got <= 0) break;
            head.append(block, static_cast<size_t>(got));
        }
        if (head.find("\r\n\r\n") != std::string::npos) Answer(connection, head);
        CloseSocket(connection);
    }
}

void CuttingServer::Answer(long long connection, const std::string& head) {
    std::string body, tag, status = "200 OK", extra;
    uint64_t cut = UINT64_MAX, pace = 0;
    {
        std::lock_guard<std::mutex> hold(lock);
        requests.push_back(head);
        if (changeIn == 0) {
            bytes = nextBytes;
            etag = nextEtag;
        }
        if (changeIn >= 0) --changeIn;
        body = bytes;
        tag = etag;
        pace = rate;
        if (!cuts.empty()) {
            cut = cuts.front();
            cuts.pop_front();
        }
        std::string range = Header(head, "range"), ifRange = Header(head, "if-range");
        if (!tag.empty() && Header(head, "if-none-match") == tag) {
            status = "304 Not Modified";
            body.clear();
            range.clear();
        }
        // A Range is honoured only while If-Range names the file as it is now.
        if (range.compare(0, 6, "bytes=") == 0 && !tag.empty() && !ignoreRanges &&
            (ifRange.empty() || ifRange == tag || ignoreIfRange)) {
            uint64_t from = std::strtoull(range.c_str() + 6, nullptr, 10);
            if (refuseRanges || from >= body.size()) {
                status = "416 Range Not Satisfiable";
                extra = "Content-Range: bytes */" + std::to_string(body.size()) + "\r\n";
                body.clear();
            } else {
                status = "206 Partial Content";
                extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) + "/" +
                        std::to_string(bytes.size()) + "\r\n";
                body = body.substr(from);
            }
        }
    }
    std::string answer = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra;
    if (!tag.empty()) answer += "ETag: " + tag + "\r\n";
    answer += "Connection: close\r\n\r\n";
    if (!SendAll(connection, answer.data(), answer.size())) return;
    uint64_t limit = std::min<uint64_t>(cut, body.size());
    const size_t block = pace ? static_cast<size_t>(std::max<uint64_t>(pace / 20, 1)) : 64 * 1024;
    for (uint64_t at = 0; at < limit && !stop;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(block, limit - at));
        if (!SendAll(connection, body.data() + at, n)) return;
        sent += n;
        at += n;
        if (pace) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

LoopbackProxy::LoopbackProxy(int origin) : originPort(origin) {
    listener = ListenLoopback(port);
    thread = std::thread([this] { Serve(); });
}

// As in CuttingServer, the thread must have ended before its listener is closed.
LoopbackProxy::~LoopbackProxy() {
    stop = true;
    thread.join();
    CloseSocket(listener);
}

void LoopbackProxy::Serve() {
    while (!stop) {
        long long client = AcceptWithin(listener, 50);
        if (client < 0) continue;
        std::string head;
        char block[65536];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            int got = ReceiveSome(client, block, sizeof block);
            if (got <= 0) break;
            head.append(block, static_cast<size_t>(got));
        }
        // "GET http://host[:port]/path HTTP/1.1": the path goes to the origin.
        size_t scheme = head.find("http://");
        size_t line = head.find("\r\n");
        // The address must lie on the request line; one in a later header, such as Referer, does
        // not count.
        if (scheme != std::string::npos && scheme < line) {
            size_t path = head.find('/', scheme + 7);
            std::string request = head.substr(0, scheme) + head.substr(path, line - path) + "\r\n";
            // The length reaches 2 past the end of the last header, so rest keeps that header's
            // line break and the next line adds the blank one.
            std::string rest = head.substr(line + 2, head.find("\r\n\r\n") - line);
            request += "Connection: close\r\n" + rest + "\r\n";
            long long origin = ConnectLoopback(originPort);
            if (origin >= 0) {
                ++requests;
                SendAll(origin, request.data(), request.size());
                // Relays until the origin closes, which the added "Connection: close" asks for; an
                // answer cut by the origin reaches the client cut as well.
                for (int got; (got = ReceiveSome(origin, block, sizeof block)) > 0;)
                    if (!SendAll(client, block, static_cast<size_t>(got))) break;
                CloseSocket(origin);
            }
        }
        CloseSocket(client);
    }
}
