// Downloads one address through Downloader with a listener that takes every progress report, and times it.
#include "download/DownloadWait.h"
#include "download/Downloader.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

class CountingListener : public IDownloadListener {
public:
    void OnProgress(DownloadProgress progress) override {
        if (std::this_thread::get_id() != owner) ++wrongThread;
        if (progress.bytesDone < lastDone) ++backwards;
        lastDone = progress.bytesDone;
        ++reports;
    }
    void OnFinished(DownloadResult r) override {
        result = r;
        finished = true;
    }
    std::thread::id owner = std::this_thread::get_id();
    long long reports = 0, wrongThread = 0, backwards = 0;
    uint32_t lastDone = 0;
    bool finished = false;
    DownloadResult result;
};

}   // namespace

int main(int argc, char** argv) {
    const bool resumable = argc == 4 && std::string(argv[3]) == "--resumable";
    if (argc != 3 && !resumable) {
        std::fprintf(stderr, "usage: download_bench URL LOCALPATH [--resumable]\n");
        return 2;
    }
    CountingListener listener;
    Downloader downloader(&listener);
    DownloadOptions options;
    // --resumable: a kept part of LOCALPATH is continued, and the whole file hashed (the kept
    // bytes read back from it), as a package download does.
    options.resumable = resumable;
    options.digest = resumable;
    auto t0 = std::chrono::steady_clock::now();
    if (!downloader.Start(argv[1], argv[2], options)) return 1;
    PumpMessagesUntil([&] { return listener.finished; }, -1);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("code %d, %u bytes in %.3f s, %lld progress reports (%lld off-thread, %lld backwards)\n",
                listener.result.code, listener.lastDone, s, listener.reports, listener.wrongThread, listener.backwards);
    return listener.result.code == DOWNLOAD_OK && listener.wrongThread == 0 && listener.backwards == 0 ? 0 : 1;
}
