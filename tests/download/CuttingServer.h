// A loopback HTTP server for resume tests: serves one file with Range and If-Range, cuts answers where told, changes the file when told.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A forward proxy on loopback for plain http: every absolute address it is asked for, whatever
// its host, is fetched from the loopback port given, so a host no resolver knows is reached
// through it alone.
class LoopbackProxy {
public:
    explicit LoopbackProxy(int originPort);
    ~LoopbackProxy();
    int Port() const { return port; }
    int Requests() const { return requests; }

private:
    void Serve();
    long long listener = -1;
    int port = 0, originPort;
    std::atomic<int> requests{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

class CuttingServer {
public:
    CuttingServer();
    ~CuttingServer();
    std::string Url(const std::string& name = "file.bin") const;

    // What is served: the bytes and their ETag (empty: no ETag and no Last-Modified, so nothing
    // can resume).
    void SetFile(const std::string& bytes, const std::string& etag);
    // A request whose If-None-Match names the ETag is answered 304.
    // Answers to come end after this many bytes of their body, one per answer, in order.
    void CutAfter(std::vector<uint64_t> counts);
    // After this many more answers the file becomes bytes under etag.
    void ChangeAfter(int answers, const std::string& bytes, const std::string& etag);
    // Every answer to a Range request is 416.
    void RefuseRanges(bool refuse);
    // A Range is answered 200 with the whole file, as HTTP lets a server do.
    void IgnoreRanges(bool ignore);
    // A Range is answered 206 whatever If-Range names, as a server that ignores If-Range does.
    void IgnoreIfRange(bool ignore);
    // Body bytes are sent at about this many a second (0: as fast as they go).
    void Throttle(uint64_t bytesPerSecond);

    uint64_t BodyBytesSent() const { return sent; }
    // Each request's head, in order of arrival.
    std::vector<std::string> Requests();

private:
    void Serve();
    void Answer(long long connection, const std::string& head);

    long long listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::mutex lock;
    std::string bytes, etag, nextBytes, nextEtag;
    int changeIn = -1;
    bool refuseRanges = false, ignoreRanges = false, ignoreIfRange = false;
    uint64_t rate = 0;
    std::deque<uint64_t> cuts;
    std::vector<std::string> requests;
    std::thread thread;
};
